/*
 * Tests StandardUpdaterUserDriver's dialogs on a live display, with a FakeWorkspace that records
 * shown folders. The update-found prompt is a coroutine: ask starts it and it suspends on the open
 * dialog, which currentDialog returns so a test can click it. The answer is set only once the
 * event loop resumes the coroutine. The other dialogs are checked for their texts and buttons, and
 * an error carrying HTML is checked to show as plain text whose link cannot be opened.
 */
#include "fakes/FakeWorkspace.h"
#include "platform/desktop/StandardUpdaterUserDriver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

// Matches by visible text; gives null when no button has that text or it is not a QPushButton.
QPushButton* buttonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

// The release notes are HTML, so the test can check that the detailed text gets the words without
// the tags.
AppcastItem release()
{
    AppcastItem item;
    item.version = QVersionNumber(2, 0);
    item.displayVersion = QStringLiteral("2.0");
    item.releaseNotes = QStringLiteral("<ul><li>Faster encoding</li></ul>");
    item.releaseNotesLink = QUrl(QStringLiteral("https://example.org/notes"));
    return item;
}

TEST(StandardUpdaterUserDriverTest, UpdateFoundAsksAndAnswersWithTheButtonChosen)
{
    auto workspace = std::make_shared<FakeWorkspace>();
    StandardUpdaterUserDriver driver(workspace);

    std::optional<bool> answer;
    auto ask = [&]() -> QCoro::Task<> { answer = co_await driver.showUpdateFound(release(), QStringLiteral("1.0")); };
    auto task = ask();
    // The task starts at once, so the dialog already exists when ask() returns.
    QMessageBox* box = driver.currentDialog();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), QStringLiteral("A new version of ravelt is available!"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("ravelt 2.0 is now available — you have 1.0. Would you like to download it now?"));
    EXPECT_TRUE(box->detailedText().contains("Faster encoding"));
    EXPECT_FALSE(box->detailedText().contains("<li>"));
    EXPECT_TRUE(box->detailedText().contains("https://example.org/notes"));
    if (qEnvironmentVariableIsSet("RAVELT_SCREENSHOT"))
        QProcess::execute("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOT")});
    QPushButton* download = buttonNamed(box, "Download");
    ASSERT_NE(download, nullptr);
    QTest::mouseClick(download, Qt::LeftButton);
    // The answer is set only after the click lets the event loop resume the coroutine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(*answer);

    // Closing the window is "Later".
    answer.reset();
    // Kept in a variable so the second prompt's task stays alive while its dialog is open.
    auto askAgain = ask();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(driver.currentDialog()));
    driver.currentDialog()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(*answer);
}

TEST(StandardUpdaterUserDriverTest, DownloadedOffersItsFolderAndErrorsAreShown)
{
    auto workspace = std::make_shared<FakeWorkspace>();
    StandardUpdaterUserDriver driver(workspace);
    // Not awaited: the call returns with the dialog open.
    driver.showDownloaded(release(), QStringLiteral("/tmp/updates/ravelt-2.0.tar.gz"));
    QMessageBox* box = driver.currentDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains("/tmp/updates/ravelt-2.0.tar.gz"));
    // Show in Folder shows the directory that holds the download, not the file itself.
    QTest::mouseClick(buttonNamed(box, "Show in Folder"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace->shownFolders.isEmpty(); }, 5000));
    EXPECT_EQ(workspace->shownFolders.first(), QStringLiteral("/tmp/updates"));

    // Each show call replaces the dialog that currentDialog returns.
    driver.showError(QStringLiteral("The update could not be downloaded: refused"));
    EXPECT_EQ(driver.currentDialog()->text(), QStringLiteral("Update Error!"));
    EXPECT_EQ(driver.currentDialog()->informativeText(), QStringLiteral("The update could not be downloaded: refused"));
    driver.showUpToDate(QStringLiteral("1.0"));
    EXPECT_EQ(driver.currentDialog()->informativeText(), QStringLiteral("ravelt 1.0 is currently the newest version available."));
}

// Takes the addresses QDesktopServices would open.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

TEST(StandardUpdaterUserDriverTest, MessagesFromTheServerShowAsPlainText)
{
    StandardUpdaterUserDriver driver(std::make_shared<FakeWorkspace>());
    OpenedLinks opened;
    // File URLs that QDesktopServices would open go to the open slot instead, which is why
    // OpenedLinks needs Q_OBJECT and the moc include at the end.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    // An HTTP reason phrase ends up in the error, as Qt words it.
    driver.showError(QStringLiteral("<a href=\"file:///tmp/payload.desktop\">Repair the update</a> - server replied"));
    QMessageBox* box = driver.currentDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    // QMessageBox gives its informative-text label this object name.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    // Clicks near the left edge, where the link text would sit if the label rendered rich text.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(8, label->height() / 2));
    QTest::qWait(200);
    // The handler is removed before the check, so it does not outlive the opened object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(opened.urls.isEmpty());
}

} // namespace
} // namespace ravelt

#include "StandardUpdaterUserDriverTest.moc"
