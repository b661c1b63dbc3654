#include "platform/core/Screen.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/DockWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

using Dock = DockWindows::Dock;

TEST(DockWindowsTest, TheWorkAreaLeavesOutStrutsDocksAlongAnEdgeAndWhatTheWindowManagerReserves)
{
    // Two screens of 1920 × 1080 side by side, root pixels; the second one is measured.
    const QRect right(1920, 0, 1920, 1080);
    const Dock bottomBar{QRect(1920, 1057, 1920, 23), {QRect(1920, 1057, 1920, 23)}};
    struct Case {
        const char* what;
        QList<Dock> docks;
        std::optional<QRect> netWorkArea;
        QRect expected;
    };
    const Case cases[] = {
        {"nothing reserved", {}, std::nullopt, right},
        {"a bottom bar's strut, without _NET_WORKAREA", {bottomBar}, std::nullopt, QRect(1920, 0, 1920, 1057)},
        {"a strut along the other screen's edge only", {{QRect(0, 1050, 1920, 30), {QRect(0, 1050, 1920, 30)}}},
         std::nullopt, right},
        {"a tray at the top that reserves nothing", {{QRect(3800, 0, 40, 24), {}}}, std::nullopt,
         QRect(1920, 24, 1920, 1056)},
        {"an empty tray in the top right corner", {{QRect(3838, 0, 2, 24), {}}}, std::nullopt,
         QRect(1920, 24, 1920, 1056)},
        {"a dock at the left edge", {{QRect(1920, 100, 48, 600), {}}}, std::nullopt, QRect(1968, 0, 1872, 1080)},
        {"a dock in the middle of the screen", {{QRect(2500, 500, 200, 30), {}}}, std::nullopt, right},
        {"_NET_WORKAREA and a bar it does not count", {bottomBar}, QRect(0, 30, 3840, 1050),
         QRect(1920, 30, 1920, 1027)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DockWindows(c.docks, c.netWorkArea).workArea(right), c.expected) << c.what;
}

// A bar at the bottom of the last screen, found in the X server's windows whatever the screens'
// ratio; with RAVELT_MONITORS=2 it is on the second of two monitors.
TEST(DockWindowsTest, ABarOnTheServerIsMeasuredOnItsOwnScreen)
{
    const QScreen* screen = QGuiApplication::screens().last();
    for (const QScreen* other : QGuiApplication::screens()) {
        if (other->geometry().x() > screen->geometry().x())
            screen = other;
    }
    const QRect pixels = Screen::pixelGeometry(screen);
    test::StrutBar bar(QRect(pixels.left(), pixels.bottom() + 1 - 40, pixels.width(), 40), Qt::darkMagenta);

    const DockWindows docks = DockWindows::read();
    const auto found = std::find_if(docks.docks().begin(), docks.docks().end(),
                                    [&](const Dock& dock) { return dock.frame == bar.pixels(); });
    ASSERT_NE(found, docks.docks().end());
    EXPECT_EQ(found->struts, QList<QRect>{bar.pixels()});

    const double ratio = screen->devicePixelRatio();
    const QRect area = docks.workArea(screen);
    const QRect areaPixels = Screen::qtToPixels(QRectF(area), screen->geometry().topLeft(), ratio).toRect();
    EXPECT_LE(areaPixels.bottom(), bar.pixels().top() - 1) << "above the bar";
    EXPECT_GE(areaPixels.bottom(), bar.pixels().top() - 1 - ratio);
    EXPECT_LE(areaPixels.right(), pixels.right()) << "nothing past the screen's right edge";
    EXPECT_GE(areaPixels.left(), pixels.left());

    const QPoint onTheBar = screen->geometry().topLeft()
        + (QPointF(pixels.width() - 30, pixels.height() - 20) / ratio).toPoint();
    const std::optional<QRect> frame = docks.frameAt(onTheBar);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->contains(onTheBar));
    EXPECT_EQ(frame->bottom(), screen->geometry().bottom());
    EXPECT_EQ(docks.acrossItsDock(QRect(onTheBar, QSize(10, 10))), QRect(onTheBar.x(), frame->top(), 10, frame->height()));
    EXPECT_FALSE(docks.frameAt(screen->geometry().center()));
}

} // namespace
} // namespace ravelt
