/*
 * Drives the content picker on X11 through its widgets. Each test presents the picker, finds its
 * lists and buttons by object name, and acts on them as a user would. It then polls a recording
 * observer for the reported choice, cancellation or start failure. The fixture excludes this
 * process's bundle identifier, and tests that set a new default configuration drop that exclusion.
 * Thumbnail tests scale screen points into thumbnail pixels, assuming a 1920x1080 screen.
 */
#include "StreamHarness.h"
#include "platform/capture/StreamError.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/capture/X11ScreenshotProvider.h"
#include "platform/core/AppInfo.h"
#include "platform/picker/ContentPickerController.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Everything the observer was told, in order of arrival.
struct Outcome {
    QList<ContentFilterRef> chosen;
    int cancelled = 0;
    QList<Error> failures;
};

class RecordingObserver : public ContentPickerObserver {
public:
    // Only records; the tests poll outcome with qWaitFor rather than reading it right after
    // acting.
    void contentPickerDidUpdate(ContentPicker&, ContentFilterRef filter, CaptureStream*) override { outcome.chosen.append(filter); }
    void contentPickerDidCancel(ContentPicker&, CaptureStream*) override { ++outcome.cancelled; }
    void contentPickerStartDidFail(const Error& error) override { outcome.failures.append(error); }
    Outcome outcome;
};

class ContentPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        picker.addObserver(&observer);
        ContentPickerConfiguration configuration;
        // Excludes this process, so the windows the tests open are hidden unless a test replaces
        // the configuration.
        configuration.excludedBundleIDs = {AppInfo::bundleIdentifier().value()};
        picker.setDefaultConfiguration(configuration);
    }
    QListWidget* list(const char* name) const
    {
        // Null until the picker has made its window, so helpers called before presenting find
        // nothing.
        return picker.window() ? picker.window()->findChild<QListWidget*>(name) : nullptr;
    }
    // The picture of a listed item, once it has one.
    QImage thumbnail(const char* listName, const QString& name) const
    {
        QListWidget* l = list(listName);
        QImage image;
        // Looks the row up again on each poll, as the item may not be listed yet; with no list,
        // names is empty and row is -1, so l is never dereferenced. After 10 s without a picture
        // it gives a null image.
        const bool shown = QTest::qWaitFor(
            [&] {
                const int row = int(names(listName).indexOf(name));
                if (row >= 0 && !l->item(row)->icon().isNull())
                    image = l->item(row)->icon().pixmap(QSize(240, 150)).toImage();
                return !image.isNull();
            },
            10000);
        return shown ? image : QImage();
    }
    QStringList names(const char* listName) const
    {
        QStringList result;
        if (QListWidget* l = list(listName))
            for (int i = 0; i < l->count(); ++i)
                result.append(l->item(i)->text());
        return result;
    }
    bool presentAndWait()
    {
        // Activation comes first: the first test shows that presenting an inactive picker reports
        // a failure and makes no window.
        picker.setActive(true);
        picker.present();
        QElapsedTimer timer;
        timer.start();
        // Polls every 20 ms for up to 10 s until the window exists and is visible.
        while (!(picker.window() && picker.window()->isVisible()) && timer.elapsed() < 10000)
            QTest::qWait(20);
        return picker.window() && picker.window()->isVisible();
    }

    ContentPickerController picker{std::make_shared<X11ShareableContentProvider>(), std::make_shared<X11ScreenshotProvider>(),
                                   std::make_shared<X11ScreenCaptureAccess>()};
    RecordingObserver observer;
};


} // namespace

TEST_F(ContentPickerTest, anInactivePickerFailsToStart)
{
    // No setActive here, unlike presentAndWait.
    picker.present();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !observer.outcome.failures.isEmpty(); }, 5000));
    ASSERT_EQ(observer.outcome.failures.size(), 1);
    EXPECT_EQ(observer.outcome.failures.first().domain(), StreamError::domain());
    EXPECT_FALSE(picker.window());
}

TEST_F(ContentPickerTest, offersContentWithoutExcludedApplicationsAndReportsTheChoice)
{
    ColourWindow own("Own Window", QRect(100, 100, 200, 150), Qt::darkRed);
    own.showAndWait();
    ASSERT_TRUE(presentAndWait());
    // One screen is expected in this run, hence one display entry.
    EXPECT_EQ(names("displays").size(), 1);
    // The test window belongs to this process, whose identifier is excluded.
    EXPECT_FALSE(names("windows").contains("Own Window"));
    EXPECT_FALSE(names("applications").contains(QCoreApplication::applicationName()));
    // The tray host has only a dock window: it is no application to record.
    EXPECT_FALSE(names("applications").join(" ").contains("trayer", Qt::CaseInsensitive))
        << qPrintable(names("applications").join(", "));
    // Centred on the screen with the pointer, and on it whole (a scaled screen can be smaller
    // than the picker would like to be). Qt's idea of the frame is unreliable while the window
    // manager reparents the window, so the window itself is measured.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window()));
    // Allows 40 pixels of Manhattan distance between the centres, so 25 across and 15 down still
    // counts as centred.
    const auto placed = [&] {
        const QRect window = picker.window()->geometry();
        return area.contains(window) && (window.center() - area.center()).manhattanLength() <= 40;
    };
    EXPECT_TRUE(QTest::qWaitFor(placed, 3000));

    // Choosing the display tab's only entry and pressing the button reports a display filter.
    QListWidget* displays = list("displays");
    ASSERT_TRUE(displays);
    picker.window()->findChild<QTabWidget*>()->setCurrentWidget(displays);
    displays->setCurrentRow(0);
    picker.window()->findChild<QPushButton*>("share")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !observer.outcome.chosen.isEmpty(); }, 5000));
    ASSERT_EQ(observer.outcome.chosen.size(), 1);
    EXPECT_EQ(observer.outcome.chosen.first()->style(), ContentFilter::Style::display);
    EXPECT_EQ(observer.outcome.chosen.first()->includedDisplays().size(), 1);
    EXPECT_EQ(observer.outcome.cancelled, 0);
}

TEST_F(ContentPickerTest, windowsOfOtherApplicationsAreOfferedAndCancellingIsReported)
{
    // This configuration replaces the fixture's and so drops the exclusion, letting this process's
    // window be offered; with single windows only, the displays list stays empty.
    ContentPickerConfiguration configuration;
    configuration.allowedPickerModes = ContentPickerModeSingleWindow;
    picker.setDefaultConfiguration(configuration);
    ColourWindow window("Offered Window", QRect(100, 100, 200, 150), Qt::darkGreen);
    window.showAndWait();
    ASSERT_TRUE(presentAndWait());
    EXPECT_TRUE(names("displays").isEmpty());
    EXPECT_TRUE(names("windows").contains("Offered Window"));

    QListWidget* windows = list("windows");
    windows->setCurrentRow(int(names("windows").indexOf("Offered Window")));
    // Emitting itemActivated stands in for double-clicking the item, and it should report the
    // choice without the share button.
    windows->itemActivated(windows->currentItem());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !observer.outcome.chosen.isEmpty(); }, 5000));
    ASSERT_EQ(observer.outcome.chosen.size(), 1);
    // The filter names the very X window the test showed.
    EXPECT_EQ(observer.outcome.chosen.first()->window()->windowID, uint32_t(window.winId()));

    ASSERT_TRUE(presentAndWait());
    // Closing the window instead of choosing counts as one cancellation.
    picker.window()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return observer.outcome.cancelled == 1; }, 5000));
}

// The picker opens over a window that fills the screen: neither that window's thumbnail nor
// the display's shows the picker.
TEST_F(ContentPickerTest, thumbnailsNeverShowThePicker)
{
    ContentPickerConfiguration configuration;
    configuration.allowedPickerModes = ContentPickerModeSingleDisplay | ContentPickerModeSingleWindow;
    picker.setDefaultConfiguration(configuration);
    const QColor green(30, 200, 60);
    // The window spans the full 1920-pixel width from y 100 to 1000, so a centred picker opens
    // over it.
    ColourWindow window("Under the Picker", QRect(0, 100, 1920, 900), green);
    window.showAndWait();
    ASSERT_TRUE(presentAndWait());
    const QRect pickerArea = picker.window()->frameGeometry();
    const QImage ofWindow = thumbnail("windows", "Under the Picker");
    ASSERT_FALSE(ofWindow.isNull());
    const QImage ofDisplay = thumbnail("displays", names("displays").value(0));
    ASSERT_FALSE(ofDisplay.isNull());
    // The picker's middle, in each thumbnail's pixels.
    const QPoint inWindow(pickerArea.center().x() * ofWindow.width() / 1920,
                          (pickerArea.center().y() - 100) * ofWindow.height() / 900);
    // Screen points scale into thumbnail pixels: a picker centred at (960, 540) lands at (120, 73)
    // in a 240x150 window thumbnail, as (540-100)*150/900 is 73; green there means the picker was
    // kept out of both pictures.
    const QPoint inDisplay(pickerArea.center().x() * ofDisplay.width() / 1920, pickerArea.center().y() * ofDisplay.height() / 1080);
    EXPECT_TRUE(closeTo(ofWindow.pixelColor(inWindow), green, 12)) << ofWindow.pixelColor(inWindow).name().toStdString();
    EXPECT_TRUE(closeTo(ofDisplay.pixelColor(inDisplay), green, 12)) << ofDisplay.pixelColor(inDisplay).name().toStdString();
}

// This test's windows are ravelt's (its identifier is excluded, as the engine excludes it): a
// display's thumbnail shows none of them, as the panel that opened the picker is not recorded.
TEST_F(ContentPickerTest, theDisplaysThumbnailLeavesOutTheWindowsNotOffered)
{
    ColourWindow own("Like the Panel", QRect(1500, 100, 320, 700), QColor(30, 200, 60));
    own.showAndWait();
    ASSERT_TRUE(presentAndWait());
    const QImage ofDisplay = thumbnail("displays", names("displays").value(0));
    ASSERT_FALSE(ofDisplay.isNull());
    // (1660, 450) is the test window's middle, 1500+320/2 across and 100+700/2 down; black there
    // means the window was left out.
    const QPoint inDisplay(1660 * ofDisplay.width() / 1920, 450 * ofDisplay.height() / 1080);
    EXPECT_TRUE(closeTo(ofDisplay.pixelColor(inDisplay), Qt::black, 12)) << ofDisplay.pixelColor(inDisplay).name().toStdString();
}

// Two monitors (RAVELT_MONITORS=2): the displays' tiles lie side by side, each with its picture
// and its whole name, also once the pictures have come.
TEST_F(ContentPickerTest, theTilesOfTwoDisplaysLieSideBySideWithTheirWholeNames)
{
    if (QGuiApplication::screens().size() != 2)
        GTEST_SKIP() << "runs with RAVELT_MONITORS=2";
    ASSERT_TRUE(presentAndWait());
    QListWidget* displays = list("displays");
    ASSERT_EQ(names("displays").size(), 2);
    for (const QString& name : names("displays"))
        ASSERT_FALSE(thumbnail("displays", name).isNull()) << name.toStdString();
    // Gives the list time to lay the tiles out again after the last picture arrives.
    QTest::qWait(100);
    const QRect first = displays->visualItemRect(displays->item(0));
    const QRect second = displays->visualItemRect(displays->item(1));
    EXPECT_FALSE(first.intersects(second)) << first.x() << "," << first.width() << " and " << second.x();
    // Each tile must be at least as wide as a 240-pixel picture and wholly inside the viewport.
    for (const QRect& tile : {first, second}) {
        EXPECT_GE(tile.width(), 240);
        EXPECT_TRUE(displays->viewport()->rect().contains(tile));
    }
    // A name no wider than its tile is shown whole.
    for (int i = 0; i < 2; ++i)
        EXPECT_LE(displays->fontMetrics().horizontalAdvance(displays->item(i)->text()),
                  displays->visualItemRect(displays->item(i)).width());
    // Saves a picture of the whole screen with import for checking by eye, only when that variable
    // names a folder.
    if (qEnvironmentVariableIsSet("RAVELT_SCREENSHOTS"))
        QProcess::execute("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOTS") + "/picker-two-displays.png"});
}
