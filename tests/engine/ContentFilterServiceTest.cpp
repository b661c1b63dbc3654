/*
 * Tests how ContentFilterService turns a capture filter and the user's settings into the filter to
 * record with, and how it asks for the microphone. Each test fills the fake shareable-content
 * listing and the fake permission, changes the settings through show(), runs the service's
 * coroutine to completion and then checks the returned filter, the filter the caller passed in,
 * the fake's listing count and the log lines the service wrote. The fixture's log sink is shared
 * across the cases a test loops over, so every case clears it first. TearDown undoes any
 * identifier override so that every test starts with the app's default identifier.
 */
#include "EngineTestSupport.h"
#include "engine/ContentFilterService.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakeMicrophoneAccess.h"
#include "platform/capture/StreamError.h"
#include "platform/core/AppInfo.h"

#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// The secondary display sits to the right of the primary one, so the two differ in ID and in
// frame.
const ShareableDisplay primary{1, Rect(0, 0, 1920, 1080), 1, QStringLiteral("primary")};
const ShareableDisplay secondary{2, Rect(1920, 0, 1280, 1024), 1, QStringLiteral("secondary")};

ShareableApplication application(const QString& identifier)
{
    return {identifier, identifier, 100};
}

// Windows default to a normal role and to being on screen, so a test only spells out the windows
// it wants to differ.
ShareableWindow window(uint32_t id, const QString& title, std::optional<ShareableApplication> owner,
                       WindowRole role = WindowRole::normal, bool onScreen = true)
{
    ShareableWindow w;
    w.windowID = id;
    w.title = title;
    w.owningApplication = std::move(owner);
    w.role = role;
    w.isOnScreen = onScreen;
    return w;
}

class ContentFilterServiceTest : public ::testing::Test, public SettingsAndLogFixture {
protected:
    // Resets the identifier override made by WithoutAnIdentifierNoWindowIsRavelts, so later tests
    // again match windows against the default identifier.
    void TearDown() override { AppInfo::overrideDictionary(std::nullopt); }

    ContentFilterRef apply(const ContentFilterRef& filter)
    {
        // Blocks until the coroutine finishes, so a test can read the result and the log as soon
        // as this returns.
        return QCoro::waitFor(service.applyCaptureSettings(filter, settings));
    }
    QStringList serviceLog(LogLevel level) const { return log->messages(QStringLiteral("ContentFilterService"), level); }
    // The first two arguments show the wallpaper and the dock, and the third shows this app's own
    // windows.
    void show(bool wallpaper, bool dock, bool ownWindows)
    {
        settings.setShowWallpaper(wallpaper);
        settings.setShowDock(dock);
        settings.setShowQuillenframer(ownWindows);
    }

    FakeCaptureServices fakes;
    std::shared_ptr<FakeMicrophoneAccess> microphone = std::make_shared<FakeMicrophoneAccess>();
    // Declared after fakes and microphone so that both exist before the service is built from
    // them.
    ContentFilterService service{fakes.shareableContent, fakes.access, microphone};
    // Carries the identifier the service compares window owners against, so windows owned by it
    // count as this app's own.
    const ShareableApplication ravelt = application(AppInfo::defaultBundleIdentifier());
    const ShareableApplication shell = application(QStringLiteral("xfdesktop"));
    const ShareableApplication panel = application(QStringLiteral("xfce4-panel"));
    const ShareableApplication editor = application(QStringLiteral("org.example.editor"));
};

TEST_F(ContentFilterServiceTest, ClassifiesEveryWindowByItsRoleAndOwner)
{
    fakes.shareableContent->content.displays = {primary};
    fakes.shareableContent->content.windows = {
        window(1, "Editor", editor),
        window(2, "", std::nullopt, WindowRole::desktop),   // backstop
        window(3, "Desktop", shell, WindowRole::desktop),   // wallpaper
        window(4, "Dock", panel, WindowRole::dock),          // dock
        window(5, "Top panel", panel, WindowRole::menuBar), // never a dock window here
        window(6, "ravelt", ravelt),
        window(7, "ravelt preview", ravelt, WindowRole::dock),
        window(8, "Hidden dock", panel, WindowRole::dock, false),
        window(9, "Hidden ravelt", ravelt, WindowRole::normal, false),
        window(10, "Hidden desktop", std::nullopt, WindowRole::desktop, false),
    };
    // Each case gives three show() flags, the window IDs expected in the exclusions in listing
    // order, and the debug lines expected.
    const struct {
        bool wallpaper, dock, ownWindows;
        QList<uint32_t> excluded;
        QStringList lines;
    } cases[] = {
        {false, true, true, {2, 3},
         {"Excluding backstop window: ", "Excluding wallpaper window: Desktop"}},
        {true, false, true, {4, 7}, {"Excluding dock window: Dock", "Excluding dock window: ravelt preview"}},
        {true, true, false, {6, 7}, {"Excluding ravelt window: ravelt", "Excluding ravelt window: ravelt preview"}},
        {false, false, false, {2, 3, 4, 6, 7},
         {"Excluding backstop window: ", "Excluding wallpaper window: Desktop", "Excluding dock window: Dock",
          "Excluding ravelt window: ravelt", "Excluding ravelt window: ravelt preview"}},
    };
    // Worked case: with only the wallpaper hidden, window 2 (desktop role, no owner) logs as a
    // backstop with its empty title, and window 3 logs as wallpaper. Window 10 is off screen and
    // is skipped, so the info line reads "Excluding 2 windows from capture".
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wallpaper << c.dock << c.ownWindows);
        show(c.wallpaper, c.dock, c.ownWindows);
        // Clears the log so that each case's lines are checked on their own.
        log->clear();

        const ContentFilterRef given = ContentFilter::display(primary);
        const ContentFilterRef result = apply(given);

        // A rebuilt filter is a new object, yet it still covers only the given display.
        ASSERT_NE(result, given);
        ASSERT_EQ(result->includedDisplays(), QList<ShareableDisplay>{primary});
        QList<uint32_t> ids;
        for (const ShareableWindow& w : result->excludedWindows())
            ids << w.windowID;
        // Windows 5 (menu-bar role) and 8 to 10 (off screen) never appear in any case, whatever is
        // hidden.
        EXPECT_EQ(ids, c.excluded);
        // ravelt's windows that open later are left out by its application, hidden or not now.
        QStringList excludedApplications;
        for (const ShareableApplication& a : result->excludedApplications())
            excludedApplications << a.bundleIdentifier;
        EXPECT_EQ(excludedApplications, c.ownWindows ? QStringList() : QStringList{ravelt.bundleIdentifier});
        EXPECT_EQ(serviceLog(LogLevel::Debug), c.lines);
        // The single info line counts exactly the windows excluded.
        EXPECT_EQ(serviceLog(LogLevel::Info),
                  QStringList{QStringLiteral("Excluding %1 windows from capture").arg(c.excluded.size())});
    }
}

// Checks the order in which a window that fits two kinds is given one label.
TEST_F(ContentFilterServiceTest, EarlierTestsDecideForWindowsThatMatchSeveral)
{
    // ravelt's own dock-type window is ravelt's while its windows are hidden, and a dock
    // window when they are shown; a backstop is one whatever else is hidden.
    fakes.shareableContent->content.windows = {
        window(1, "ravelt strip", ravelt, WindowRole::dock),
        window(2, "Backstop", std::nullopt, WindowRole::desktop),
    };
    // With everything hidden, the dock-role window owned by this app is logged as this app's
    // window, not as a dock.
    show(false, false, false);
    apply(ContentFilter::display(primary));
    EXPECT_EQ(serviceLog(LogLevel::Debug),
              (QStringList{"Excluding ravelt window: ravelt strip", "Excluding backstop window: Backstop"}));

    log->clear();
    // Once this app's windows are shown, the same window falls through to the dock check.
    show(false, false, true);
    apply(ContentFilter::display(primary));
    EXPECT_EQ(serviceLog(LogLevel::Debug),
              (QStringList{"Excluding dock window: ravelt strip", "Excluding backstop window: Backstop"}));
}

TEST_F(ContentFilterServiceTest, WithoutAnIdentifierNoWindowIsRavelts)
{
    // An empty dictionary leaves the app without an identifier, so even a window owned by the
    // default identifier is kept.
    AppInfo::overrideDictionary(QVariantMap{});
    fakes.shareableContent->content.windows = {window(1, "untitled", std::nullopt), window(2, "ravelt", ravelt)};
    const ContentFilterRef result = apply(ContentFilter::display(primary));
    EXPECT_TRUE(result->excludedWindows().isEmpty());
    EXPECT_EQ(serviceLog(LogLevel::Info), QStringList{"Excluding 0 windows from capture"});
}

// The store's default settings hide something, since otherwise the service would return the given
// filter unchanged.
TEST_F(ContentFilterServiceTest, DefaultSettingsRebuildEveryDisplayCapture)
{
    fakes.shareableContent->content.windows = {window(1, "Editor", editor)};
    const ShareableWindow kept = window(99, "Was excluded by the caller", editor);
    const ContentFilterRef given = ContentFilter::display(primary, {kept});

    const ContentFilterRef result = apply(given);
    EXPECT_NE(result, given);
    EXPECT_EQ(result->style(), ContentFilter::Style::display);
    EXPECT_TRUE(result->excludedWindows().isEmpty()); // the caller's own exclusions are not carried over
    EXPECT_EQ(serviceLog(LogLevel::Info), QStringList{"Excluding 0 windows from capture"});
    // A rebuild lists the shareable content exactly once.
    EXPECT_EQ(fakes.shareableContent->callCount, 1);
}

TEST_F(ContentFilterServiceTest, EarlyReturnsKeepTheGivenFilter)
{
    const struct {
        const char* name;
        ContentFilterRef filter;
        bool showEverything;
        bool permission;
        LogLevel level;
        QString line;
    } cases[] = {
        {"window", ContentFilter::window(window(5, "Editor", editor)), false, true, LogLevel::Info,
         "Filter is not a display capture, returning with menu bar setting only"},
        {"application", ContentFilter::application(primary, {editor}), false, true, LogLevel::Info,
         "Filter is not a display capture, returning with menu bar setting only"},
        {"everything shown", ContentFilter::display(primary), true, true, LogLevel::Info,
         "No exclusions needed, returning original filter"},
        {"no permission", ContentFilter::display(primary), false, false, LogLevel::Error,
         "Screen recording permission not granted, skipping window exclusions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dock always stays shown. The other cases hide the wallpaper and this app's windows,
        // so only the filter's style or the missing permission can stop the rebuild.
        show(c.showEverything, true, c.showEverything);
        fakes.access->granted = c.permission;
        log->clear();
        // The fake's count keeps growing across the cases, so each case compares against the count
        // taken before its own call.
        const int listings = fakes.shareableContent->callCount;

        EXPECT_EQ(apply(c.filter), c.filter);
        // The service writes this one line and nothing else at any level.
        EXPECT_EQ(log->messages(QStringLiteral("ContentFilterService")), QStringList{c.line});
        EXPECT_EQ(serviceLog(c.level), QStringList{c.line});
        EXPECT_EQ(fakes.shareableContent->callCount, listings);
    }
}

TEST_F(ContentFilterServiceTest, MenuBarFlagIsAppliedOnEveryPath)
{
    const struct {
        const char* name;
        ContentFilterRef filter;
        bool showEverything;
        bool permission;
    } cases[] = {
        {"window", ContentFilter::window(window(5, "Editor", editor)), false, true},
        {"everything shown", ContentFilter::display(primary), true, true},
        {"no permission", ContentFilter::display(primary), false, false},
        {"rebuilt", ContentFilter::display(primary), false, true},
    };
    // The filters in cases are reused in both passes, so each pass sets the flag afresh before
    // applying.
    for (const bool showMenuBar : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (showMenuBar ? " shown" : " hidden"));
            settings.setShowMenuBar(showMenuBar);
            show(c.showEverything, true, c.showEverything);
            fakes.access->granted = c.permission;
            // Starts the filter with the opposite flag, so a pass proves the service set it.
            c.filter->setIncludeMenuBar(!showMenuBar);

            const ContentFilterRef result = apply(c.filter);
            EXPECT_EQ(result->includeMenuBar(), showMenuBar);
            // The flag is set on the caller's filter as well, including on the path that rebuilds
            // the filter.
            EXPECT_EQ(c.filter->includeMenuBar(), showMenuBar); // the caller's object carries it too
        }
    }
}

TEST_F(ContentFilterServiceTest, RebuiltFilterKeepsTheGivenDisplay)
{
    // The rebuilt filter covers the given filter's display, not the content's first one.
    fakes.shareableContent->content.displays = {primary, secondary};
    // The given display is the second one listed, so taking the first display would fail this
    // check.
    const ContentFilterRef result = apply(ContentFilter::display(secondary));
    EXPECT_EQ(result->includedDisplays(), QList<ShareableDisplay>{secondary});
}

TEST_F(ContentFilterServiceTest, ListingFailurePassesThrough)
{
    const Error lost = StreamError::make(StreamErrorCode::connectionLost);
    fakes.shareableContent->error = lost;
    // The fake listing's error surfaces as the error the coroutine fails with, caught by
    // failureOf.
    EXPECT_EQ(QCoro::waitFor(failureOf(service.applyCaptureSettings(ContentFilter::display(primary), settings))),
              lost);
}

TEST_F(ContentFilterServiceTest, MicrophoneRequestAsksOnlyWhenUndecided)
{
    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    EXPECT_FALSE(QCoro::waitFor(service.requestMicrophoneAccess()));
    microphone->setStatus(MicrophoneAuthorizationStatus::authorized);
    EXPECT_TRUE(QCoro::waitFor(service.requestMicrophoneAccess()));
    EXPECT_EQ(microphone->requests(), 0);

    for (const bool granted : {true, false}) {
        microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
        // The request is already waiting before the task is awaited, so the answer given next
        // becomes the task's result.
        auto asking = service.requestMicrophoneAccess();
        EXPECT_TRUE(microphone->isWaitingForAnswer());
        microphone->answer(granted);
        EXPECT_EQ(QCoro::waitFor(std::move(asking)), granted);
    }
    EXPECT_EQ(microphone->requests(), 2);
    // Neither the decided nor the asking path writes to the log.
    EXPECT_TRUE(log->records().empty());
}

} // namespace
