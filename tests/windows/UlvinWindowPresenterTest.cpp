/*
 * Shows the welcome and about windows through the presenter and drives them with Qt test clicks
 * and real key presses. The fixture keeps defaults in a temporary folder and hands the presenter a
 * fake workspace, so opened links are recorded instead of launched. A first-run store over the
 * same defaults reads the completion flag that the presenter writes. Tests reach window parts
 * through findChild by object name, so those names are part of what is checked. Screenshots are
 * taken only when an environment variable names a folder.
 */
#include "fakes/FakeWorkspace.h"
#include "platform/core/AppInfo.h"
#include "platform/core/UserDefaults.h"
#include "windows/UlvinAboutView.h"
#include "windows/UlvinFirstRunStore.h"
#include "windows/UlvinFirstRunWindow.h"
#include "windows/UlvinPageDots.h"
#include "windows/UlvinWindowPresenter.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

// Writes a PNG of the whole root window into the folder named by the variable, using the import
// command; without the variable it returns at once.
void screenshot(const char* name)
{
    if (!qEnvironmentVariableIsSet("RAVELT_SCREENSHOTS"))
        return;
    QTest::qWait(200); // let the window paint what the test changed
    QProcess::execute("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOTS") + "/" + name + ".png"});
}

// Returns an empty string when no label has that object name, so a missing label fails the
// comparison instead of crashing.
QString labelText(QWidget* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

class UlvinWindowPresenterTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.path()};
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    UlvinWindowPresenter presenter{defaults, workspace};
    UlvinFirstRunStore store{"ravelt", defaults};

    // The presenter hands back the outer window, and the first-run widget is found inside it; null
    // when no window is open.
    UlvinFirstRunWindow* onboarding() const
    {
        return presenter.onboardingWindow() ? presenter.onboardingWindow()->findChild<UlvinFirstRunWindow*>() : nullptr;
    }
    // The AppInfo override is global state, so it is reset after every test, even one that failed
    // an assertion.
    void TearDown() override { AppInfo::overrideDictionary(std::nullopt); }
};

TEST_F(UlvinWindowPresenterTest, FirstLaunchShowsTheWelcomeWindowUntilItIsCompleted)
{
    // The flag key is built from a fixed prefix and the product name given to the store.
    EXPECT_EQ(store.key(), QStringLiteral("com.quillenframer.ravelt.firstRunCompleted"));
    // Returns true because the flag is not yet set and the window was shown.
    ASSERT_TRUE(presenter.showOnboardingIfNeeded(appAccessConfiguration()));
    QWidget* window = presenter.onboardingWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to ravelt"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Lower only where the screen has no room for its 560 points and a title bar.
    EXPECT_EQ(window->size(), QSize(520, std::min(560, available.height() - 32)));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(available.contains(window->frameGeometry())) << "the whole window with its title bar is on the screen";
    // Centred; the window manager's title bar may shift it by its height.
    EXPECT_LE((window->frameGeometry().center() - available.center()).manhattanLength(), 24);
    EXPECT_EQ(labelText(window, "heading"), QStringLiteral("Welcome to ravelt"));
    auto* dots = window->findChild<UlvinPageDots*>();
    // One dot for each of the app's four pages.
    EXPECT_EQ(dots->count(), 4);
    EXPECT_EQ(dots->current(), 0);
    screenshot("welcome-1");

    // Showing it again brings the same window; closing it with the close button keeps its page.
    presenter.showOnboarding(appAccessConfiguration());
    // Showing it again reuses the open window instead of creating a second one.
    EXPECT_EQ(presenter.onboardingWindow(), window);
    QTest::mouseClick(onboarding()->primaryButton(), Qt::LeftButton);
    // Closing does not complete onboarding, so the flag stays unset and the next call shows the
    // window again, still on page 1.
    window->close();
    EXPECT_FALSE(store.hasCompleted());
    EXPECT_TRUE(presenter.showOnboardingIfNeeded(appAccessConfiguration()));
    EXPECT_EQ(presenter.onboardingWindow(), window);
    EXPECT_EQ(onboarding()->index(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Next to the last page, then Return completes.
    QTest::mouseClick(onboarding()->primaryButton(), Qt::LeftButton);
    // From page 1, two clicks reach the last page, index 3.
    QTest::mouseClick(onboarding()->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(labelText(window, "pageTitle"), QStringLiteral("You're all set"));
    EXPECT_EQ(onboarding()->primaryButton()->text(), QStringLiteral("Get Started"));
    EXPECT_EQ(dots->current(), 3);
    // The last page has no action, so its action button is hidden.
    EXPECT_FALSE(window->findChild<QPushButton*>("actionButton")->isVisible());
    screenshot("welcome-4");
    // Return is sent as a real key press, so the window's own key handling completes onboarding;
    // completion closes the window and the presenter drops it.
    QProcess::execute("xdotool", {"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.hasCompleted(); }, 5000));
    EXPECT_EQ(presenter.onboardingWindow(), nullptr);
    // Once the flag is set, the if-needed call shows nothing.
    EXPECT_FALSE(presenter.showOnboardingIfNeeded(appAccessConfiguration()));

    // The panel's row still opens it, on the first page, and leaves the flag alone.
    presenter.showOnboarding(appAccessConfiguration());
    ASSERT_NE(onboarding(), nullptr);
    EXPECT_EQ(onboarding()->index(), 0);
    // Skip closes the window, and the flag that is already set stays set.
    QTest::mouseClick(onboarding()->skipButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.onboardingWindow(), nullptr);
    EXPECT_TRUE(store.hasCompleted());
    // reset clears the flag, so onboarding would show again on the next launch.
    store.reset();
    EXPECT_FALSE(store.hasCompleted());
}

TEST_F(UlvinWindowPresenterTest, UnusualPageLists)
{
    int actions = 0;
    const QString longDetail = QString("A detail that goes on and on. ").repeated(12);
    // One page with a detail of about 360 characters, an action title containing an ampersand, and
    // an action that counts its calls.
    UlvinAccessConfiguration single("Pika", "pika",
                                    {"Pika", "Sub",
                                     {{"only", "sparkles", "Only", longDetail, QStringLiteral("Save & Go"), [&] { ++actions; }}}},
                                    "T");
    presenter.showOnboarding(single);
    QWidget* window = presenter.onboardingWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QPushButton* primary = onboarding()->primaryButton();
    // With one page, the first page is also the last, so the primary button already reads Get
    // Started.
    EXPECT_EQ(primary->text(), QStringLiteral("Get Started"));
    // The button must be at least 32 pixels wider than its text.
    EXPECT_GE(primary->width(), primary->fontMetrics().horizontalAdvance(primary->text()) + 32) << "not cramped";
    auto* action = window->findChild<QPushButton*>("actionButton");
    // The text yields no mnemonic, so the ampersand appears as a character instead of marking a
    // shortcut key.
    EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << "an ampersand is shown, not a shortcut";
    EXPECT_GE(action->width(), action->fontMetrics().horizontalAdvance(QStringLiteral("Save & Go")));
    EXPECT_EQ(window->findChild<UlvinPageDots*>()->count(), 1);
    auto* detail = window->findChild<QLabel*>("pageDetail");
    EXPECT_GT(detail->height(), 3 * detail->fontMetrics().height()); // wrapped, not cut
    // The long text wraps within the page instead of growing the window past its usual size.
    EXPECT_EQ(window->size(), QSize(520, 560));
    QTest::mouseClick(window->findChild<QPushButton*>("actionButton"), Qt::LeftButton);
    EXPECT_EQ(actions, 1);
    // The action runs without moving to another page.
    EXPECT_EQ(onboarding()->index(), 0);
    screenshot("welcome-single");
    // Skip closes this window before the empty configuration is shown.
    QTest::mouseClick(onboarding()->skipButton(), Qt::LeftButton);

    // No pages at all: the header and "Get Started", which completes.
    UlvinAccessConfiguration empty("Empty", "empty", {"Empty", "Sub", {}}, "T");
    // With no pages, Get Started is the only way through and completes at once.
    presenter.showOnboarding(empty);
    ASSERT_NE(onboarding(), nullptr);
    EXPECT_EQ(onboarding()->primaryButton()->text(), QStringLiteral("Get Started"));
    QTest::mouseClick(onboarding()->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.onboardingWindow(), nullptr);
    // Completion is stored under the slug of the configuration shown, read here through a fresh
    // store.
    EXPECT_TRUE(UlvinFirstRunStore("empty", defaults).hasCompleted());
}

TEST_F(UlvinWindowPresenterTest, AboutWindowShowsVersionTaglineLinkAndCopyright)
{
    // Version strings come from the overridden app dictionary, keyed as in a bundle's info
    // dictionary.
    AppInfo::overrideDictionary(QVariantMap{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "57"}});
    presenter.showAbout(appAccessConfiguration());
    QWidget* window = presenter.aboutWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About ravelt"));
    EXPECT_EQ(window->width(), 320);
    EXPECT_EQ(labelText(window, "version"), QStringLiteral("Version 2.1 (Build 57)"));
    EXPECT_EQ(labelText(window, "copyright"), QStringLiteral("Quillenframer © 2026"));
    EXPECT_EQ(window->findChild<QLabel*>("appIcon")->accessibleName(), QStringLiteral("ravelt app icon"));
    EXPECT_FALSE(window->findChild<QLabel*>("appIcon")->pixmap().isNull());
    screenshot("about");

    auto* link = window->findChild<QLabel*>("websiteLink");
    // Emits the label's signal directly instead of clicking; the URL must then reach the fake
    // workspace.
    emit link->linkActivated(QStringLiteral("https://quillenframer.com/ravelt"));
    EXPECT_EQ(workspace->openedUrls, QList<QUrl>{QUrl("https://quillenframer.com/ravelt")});

    window->close();
    // Reopening after a close reuses the same window object.
    presenter.showAbout(appAccessConfiguration());
    EXPECT_EQ(presenter.aboutWindow(), window);
    EXPECT_TRUE(window->isVisible());

    AppInfo::overrideDictionary(QVariantMap{});
    // With an empty dictionary, both fields fall back to version 1.0.0 and build 1.
    EXPECT_EQ(UlvinAboutView::versionText(), QStringLiteral("Version 1.0.0 (Build 1)"));
    AppInfo::overrideDictionary(QVariantMap{{"NSHumanReadableCopyright", "Copyright X"}, {"CFBundleVersion", 7}});
    EXPECT_EQ(UlvinAboutView::copyrightText(), QStringLiteral("Copyright X"));
    // A build number given as an integer instead of a string is not used, so the fallback build 1
    // remains.
    EXPECT_EQ(UlvinAboutView::versionText(), QStringLiteral("Version 1.0.0 (Build 1)"));

    // A long tagline makes the window taller, never wider.
    UlvinAccessConfiguration wordy("Pika", "pika", {"Pika", "Sub", {}}, QString("A long tagline. ").repeated(20));
    // A second presenter, so its about window is new and sized for this tagline instead of reusing
    // the first window.
    UlvinWindowPresenter other(defaults, workspace);
    other.showAbout(wordy);
    EXPECT_EQ(other.aboutWindow()->width(), 320);
    // The window must be more than 40 pixels taller than the one with the short tagline.
    EXPECT_GT(other.aboutWindow()->height(), window->height() + 40);
}

} // namespace
} // namespace ravelt
