/*
 * Checks what the X11 shareable content provider lists: displays with their frames and scale, the
 * desktop background, and windows of this process and of other clients with their roles and owning
 * applications, all in model coordinates. The last test keeps one provider while a window closes
 * and its id is reused, and checks isOpen, watchWindow and the per-window instance. Windows are
 * made with ColourWindow and ForeignWindow and looked up by title.
 */
#include "ForeignWindow.h"
#include "StreamHarness.h"
#include "platform/capture/X11ShareableContentProvider.h"
#include "platform/core/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

ShareableContent currentContent()
{
    return listContent();
}

} // namespace

// Expects a single 1920 by 1080 display at scale 1, with the desktop background as the last window
// and owned by no application.
TEST(ShareableContent, listsTheDisplayWithItsSizeAndTheDesktopBackground)
{
    const ShareableContent content = currentContent();
    ASSERT_EQ(content.displays.size(), 1);
    const ShareableDisplay display = content.displays.first();
    EXPECT_EQ(display.frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(display.width(), 1920);
    EXPECT_EQ(display.height(), 1080);
    EXPECT_EQ(display.scaleFactor, 1.0);
    EXPECT_NE(display.displayID, 0u);
    ASSERT_FALSE(content.windows.isEmpty());
    EXPECT_EQ(content.windows.last().role, WindowRole::desktop);
    EXPECT_FALSE(content.windows.last().owningApplication.has_value());
}

TEST(ShareableContent, ownWindowAppearsWithTitleIdentifierAndFrameThenLeaves)
{
    // Qt places this window 200, 150 from the top-left. The listing must name this process's
    // identifier and process id as its owner.
    auto window = std::make_unique<ColourWindow>("Probe Window", QRect(200, 150, 300, 200), Qt::darkCyan);
    window->showAndWait();
    const std::optional<ShareableWindow> listed = windowTitled(currentContent(), "Probe Window");
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->isOnScreen);
    EXPECT_EQ(listed->role, WindowRole::normal);
    ASSERT_TRUE(listed->owningApplication.has_value());
    EXPECT_EQ(listed->owningApplication->bundleIdentifier, AppInfo::bundleIdentifier().value());
    EXPECT_EQ(listed->owningApplication->processID, QCoreApplication::applicationPid());
    // Model coordinates: bottom-left origin, so y = 1080 - 150 - 200.
    EXPECT_EQ(listed->frame, Rect(200, 730, 300, 200));

    // Hiding may either drop the window from the list or keep it as not on screen. Either passes,
    // within 10 seconds.
    window->hide();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            const std::optional<ShareableWindow> hidden = windowTitled(currentContent(), "Probe Window");
            return !hidden || !hidden->isOnScreen;
        },
        10000));

    // Destroying the window must remove it from the list altogether.
    window.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return !windowTitled(currentContent(), "Probe Window").has_value(); }, 10000));
}

TEST(ShareableContent, foreignWindowsCarryTheirClassAndTheirRoleFromTheWindowType)
{
    struct Case {
        const char* title;
        const char* type;
        QRect geometry;
        WindowRole role;
    };
    // The two dock-typed windows differ only in shape. The 64 by 80 one at the bottom is a dock,
    // while the full-width 28-pixel strip at the top is read as the menu bar. An empty type leaves
    // a window normal.
    const Case cases[] = {
        {"Plain Foreign", "", {600, 300, 200, 100}, WindowRole::normal},
        {"Foreign Desktop", "_NET_WM_WINDOW_TYPE_DESKTOP", {0, 0, 1920, 1080}, WindowRole::desktop},
        {"Foreign Dock", "_NET_WM_WINDOW_TYPE_DOCK", {0, 1000, 64, 80}, WindowRole::dock},
        {"Foreign Top Panel", "_NET_WM_WINDOW_TYPE_DOCK", {0, 0, 1920, 28}, WindowRole::menuBar},
    };
    // The windows stay in this vector so they remain shown until the whole listing has been
    // checked.
    std::vector<std::unique_ptr<ForeignWindow>> windows;
    for (const Case& c : cases)
    {
        windows.push_back(std::make_unique<ForeignWindow>(c.title, c.geometry, ForeignWindow::Options{c.type}));
        windows.back()->show();
    }
    const ShareableContent content = currentContent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::optional<ShareableWindow> window = windowTitled(content, c.title);
        ASSERT_TRUE(window.has_value());
        // On a role mismatch the message prints the frame the window was listed with, since the
        // two dock cases differ only by frame.
        EXPECT_EQ(window->role, c.role) << window->frame.x() << "," << window->frame.y() << " " << window->frame.width() << "x" << window->frame.height();
        ASSERT_TRUE(window->owningApplication.has_value());
        EXPECT_EQ(window->owningApplication->bundleIdentifier, "RaveltProbe");
    }
    // All the foreign windows share one application entry, RaveltProbe, with 0 as its last field.
    const ShareableApplication probe{"RaveltProbe", "RaveltProbe", 0};
    EXPECT_TRUE(content.applications.contains(probe));
}

// Displays and windows are in the points of Qt's screens, so that a rectangle drawn on a screen
// and a display's frame agree on a scaled desktop and on a second monitor.
TEST(ShareableContent, displaysAndWindowsAreInThePointsOfTheirScreens)
{
    // Compares each Qt screen with the display whose id is the screen's display number. It then
    // puts a window 100 by 80 into that screen and expects its listed frame to be its Qt frame
    // geometry converted to model coordinates.
    const QList<Screen> screens = Screen::screens();
    const ShareableContent content = currentContent();
    ASSERT_EQ(content.displays.size(), screens.size());
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name.toStdString());
        const std::optional<ShareableDisplay> display = content.displayWithID(screen.displayNumber);
        ASSERT_TRUE(display.has_value());
        EXPECT_EQ(display->frame, screen.frame);
        EXPECT_EQ(display->scaleFactor, screen.scaleFactor);

        const QRect inside = Screen::toQt(screen.frame).toRect().adjusted(100, 80, 0, 0);
        auto window = std::make_unique<ColourWindow>("Points Probe", QRect(inside.topLeft(), QSize(300, 200)),
                                                     Qt::darkYellow);
        window->showAndWait();
        const std::optional<ShareableWindow> listed = windowTitled(currentContent(), "Points Probe");
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->frame, Screen::fromQt(QRectF(window->frameGeometry())));
        EXPECT_EQ(listed->scaleFactor, screen.scaleFactor);
        window.reset();
        // The window must be gone before the next screen's window with the same title is made, or
        // windowTitled could find the old one.
        ASSERT_TRUE(QTest::qWaitFor([] { return !windowTitled(currentContent(), "Points Probe").has_value(); }, 10000));
    }
}

// X gives a closed window's id to windows made later. A listed window is known by its instance
// too: once it closes it is no longer open, its watchers hear of it without asking, and a window
// that takes its id is another one.
TEST(ShareableContent, aClosedWindowIsToldAndNeverTakenForTheWindowThatTakesItsID)
{
    X11ShareableContentProvider provider;
    for (const bool idTaken : {false, true}) {
        SCOPED_TRACE(idTaken ? "another window takes its id" : "no window takes its id");
        ForeignWindow window("Short-lived", QRect(300, 200, 240, 160));
        window.show();
        const std::optional<ShareableWindow> listed =
            windowTitled(QCoro::waitFor(provider.currentContent()), "Short-lived");
        ASSERT_TRUE(listed.has_value());
        EXPECT_TRUE(QCoro::waitFor(provider.isOpen(*listed)));
        int closed = 0;
        // The callback counts close reports. The round expects exactly one, even after a late
        // watch is added below.
        const std::shared_ptr<void> watch = provider.watchWindow(*listed, [&] { ++closed; });

        if (idTaken) {
            // The reopened window, titled Newcomer, is expected to get the old window's id.
            window.reopenAs("Newcomer", Qt::red);
        } else {
            window.close();
        }
        // Already when asked right after, before the watch has been told.
        EXPECT_FALSE(QCoro::waitFor(provider.isOpen(*listed)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, 5000));

        if (idTaken)
            window.show();
        const ShareableContent after = QCoro::waitFor(provider.currentContent());
        const std::optional<ShareableWindow> newcomer = windowTitled(after, "Newcomer");
        EXPECT_EQ(newcomer.has_value(), idTaken);
        if (newcomer) {
            // With the same id but a different instance, the provider tells the newcomer apart
            // from the closed window and reports the newcomer open.
            EXPECT_EQ(newcomer->windowID, listed->windowID);
            EXPECT_NE(newcomer->instance, listed->instance);
            EXPECT_TRUE(QCoro::waitFor(provider.isOpen(*newcomer)));
        }
        // A watch of the closed window that begins late hears of it at once.
        bool toldLate = false;
        const std::shared_ptr<void> lateWatch = provider.watchWindow(*listed, [&] { toldLate = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return toldLate; }, 5000));
        // The late watch must not make the first watch fire again.
        EXPECT_EQ(closed, 1);
    }
}
