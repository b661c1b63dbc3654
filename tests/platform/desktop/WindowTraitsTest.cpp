// The window kinds as the X server and the window manager see them.
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/WindowTraits.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Qt's window id narrowed to the 32 bits of an X window id, as xprop and the root-pixel helpers
// take it.
uint32_t xid(const QWidget& widget)
{
    return uint32_t(widget.winId());
}

// A normal window that the window manager made active.
void activate(ColourWindow& window)
{
    window.showAndWait();
    window.activateWindow();
    // Waits until the window manager names an active window, so later checks compare against a
    // real one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return WindowTraits::activeWindow() != 0; }, 5000));
}

} // namespace

TEST(WindowTraitsTest, AFloatingPanelIsStickyOffTheTaskbarAndLeavesTheActiveWindowAlone)
{
    ColourWindow normal(QRect(100, 100, 300, 200), QColor(200, 30, 30));
    activate(normal);
    const uint32_t active = WindowTraits::activeWindow();

    ColourWindow panel(QRect(500, 100, 200, 150), QColor(30, 30, 200));
    // Set before showing, so the traits are on the window when it is mapped.
    WindowTraits::makeFloatingPanel(&panel);
    // Twice: the window manager drops its states when a window is unmapped. Openbox shows
    // "sticky" as the desktop number for all desktops rather than as a state.
    for (int round = 0; round < 2; ++round) {
        panel.showAndWait();
        // Read back from the X server through xprop, that is, what the window manager actually
        // set.
        const QString props = xprop(xid(panel), {"_NET_WM_STATE", "_NET_WM_DESKTOP", "WM_HINTS"});
        EXPECT_TRUE(props.contains("_NET_WM_STATE_SKIP_TASKBAR")) << qPrintable(props);
        EXPECT_TRUE(props.contains("_NET_WM_STATE_SKIP_PAGER")) << qPrintable(props);
        EXPECT_TRUE(props.contains("_NET_WM_STATE_ABOVE")) << qPrintable(props);
        // 4294967295 is the largest 32-bit value, the desktop number the existing comment above
        // describes.
        EXPECT_TRUE(props.contains("_NET_WM_DESKTOP(CARDINAL) = 4294967295")) << qPrintable(props);
        // With the input hint false the window manager does not give the panel focus, which is why
        // the active window stays the same.
        EXPECT_TRUE(props.contains("Client accepts input or input focus: False")) << qPrintable(props);
        EXPECT_EQ(WindowTraits::activeWindow(), active);
        panel.hide();
        QTest::qWait(100);
    }
}

TEST(WindowTraitsTest, StatesAskedForWhileShownReachTheWindowManager)
{
    ColourWindow panel(QRect(500, 100, 200, 150), QColor(30, 30, 200));
    WindowTraits::makeTrayPanel(&panel);
    panel.showAndWait();
    // Asked for while the window is already mapped, so the change must reach the window manager
    // through the running session.
    WindowTraits::makeSticky(&panel);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString props = xprop(xid(panel), {"_NET_WM_STATE", "_NET_WM_DESKTOP"});
            return props.contains("_NET_WM_STATE_SKIP_TASKBAR") && props.contains("= 4294967295");
        },
        5000));
}

TEST(WindowTraitsTest, AScreenSaverLevelWindowIsUnmanagedAndAboveAnActiveOnTopWindow)
{
    ColourWindow normal(QRect(100, 100, 300, 200), QColor(200, 30, 30));
    normal.setWindowFlag(Qt::WindowStaysOnTopHint);
    activate(normal);

    ColourWindow overlay(QRect(150, 150, 100, 100), QColor(30, 200, 30));
    // An override-redirect window bypasses the window manager, so no stacking rule of the manager
    // can put the on-top window over it.
    WindowTraits::makeScreenSaverLevel(&overlay);
    overlay.showAndWait();
    overlay.raise();
    EXPECT_TRUE(isOverrideRedirect(xid(overlay)));
    normal.raise();
    normal.activateWindow();
    QTest::qWait(200);
    // Point (200, 200) lies inside both windows; seeing the overlay's green there means it stayed
    // above even after the other window was raised and activated.
    EXPECT_TRUE(waitForRootPixel(200, 200, QColor(30, 200, 30)));
}

TEST(WindowTraitsTest, ClicksPassThroughAClickThroughWindow)
{
    ColourWindow below(QRect(100, 100, 300, 200), QColor(200, 30, 30));
    below.showAndWait();
    ColourWindow above(QRect(150, 150, 100, 100), QColor(30, 200, 30));
    WindowTraits::makeScreenSaverLevel(&above);
    // Both traits are set before showing; the click goes to (200, 200), inside both windows.
    WindowTraits::makeClickThrough(&above);
    above.showAndWait();
    above.raise();
    xdotool({"mousemove", "200", "200", "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.presses() == 1; }, 5000));
    EXPECT_EQ(above.presses(), 0);
}

TEST(WindowTraitsTest, ACompositingManagerIsNoticed)
{
    // A compositor already running would make the first wait pass without xcompmgr.
    if (WindowTraits::compositorRunning())
        GTEST_SKIP() << "the desktop already runs a compositing manager";
    QProcess compositor;
    compositor.start("xcompmgr", {});
    ASSERT_TRUE(compositor.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([] { return WindowTraits::compositorRunning(); }, 5000));
    compositor.terminate();
    ASSERT_TRUE(compositor.waitForFinished(5000));
    // Stopping the compositor must be noticed as well, not only its start.
    EXPECT_TRUE(QTest::qWaitFor([] { return !WindowTraits::compositorRunning(); }, 5000));
}
