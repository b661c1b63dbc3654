/*
 * Tests DockWindows, which combines dock windows, their struts and an optional _NET_WORKAREA into
 * one screen's work area, finds the dock frame under a point and stretches an item across its
 * dock. The first test builds DockWindows from hand-made docks in root pixels and needs no server.
 * The other two put real StrutBar windows on the X server, read them back with DockWindows::read()
 * and compare the results in root pixels, moving between them and Qt's logical coordinates with
 * Screen's conversions. They use the rightmost screen, so with two monitors they measure a screen
 * that does not start at the origin.
 */
#include "platform/core/Screen.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/DockWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

using Dock = DockWindows::Dock;

// The last of the screens from left to right: with RAVELT_MONITORS=2 the second monitor.
const QScreen* rightmostScreen()
{
    // Starts from the last screen in Qt's list and switches only to a screen whose left edge lies
    // strictly further right, so among screens with equal x the starting one stays.
    const QScreen* screen = QGuiApplication::screens().last();
    for (const QScreen* other : QGuiApplication::screens()) {
        if (other->geometry().x() > screen->geometry().x())
            screen = other;
    }
    return screen;
}

// Each row gives docks and an optional window manager work area, and the work area expected on the
// right screen only; any dock or strut outside that screen must leave it unchanged.
TEST(DockWindowsTest, TheWorkAreaLeavesOutStrutsDocksAlongAnEdgeAndWhatTheWindowManagerReserves)
{
    // Two screens of 1920 × 1080 side by side, root pixels; the second one is measured.
    const QRect right(1920, 0, 1920, 1080);
    // A 23-pixel bar whose bottom strut covers exactly its frame: 1057 + 23 = 1080, so the
    // expected area stops above row 1057, with a height of 1057.
    const Dock bottomBar{QRect(1920, 1057, 1920, 23), {{Qt::BottomEdge, QRect(1920, 1057, 1920, 23)}}};
    // Upright docks of 49 × 432 in each corner, as Xfce's deskbar anchored at the top or bottom.
    const QRect topLeft(1920, 0, 49, 432), bottomLeft(1920, 648, 49, 432);
    // 3791 + 49 = 3840 puts the right docks flush with the second screen's right edge, and 648 +
    // 432 = 1080 puts the lower docks flush with its bottom.
    const QRect topRight(3791, 0, 49, 432), bottomRight(3791, 648, 49, 432);
    // netWorkArea stands for the window manager's _NET_WORKAREA, which spans both screens when
    // set: in the row with (0, 30, 3840, 1050), clipping it to the right screen gives top 30, and
    // the bar at 1057 then cuts the height to 1057 − 30 = 1027.
    struct Case {
        const char* what;
        QList<Dock> docks;
        std::optional<QRect> netWorkArea;
        QRect expected;
    };
    // Docks without struts are expected to count by their shape and position: a 24-pixel tray at
    // the top trims 24 rows, a 48-pixel dock at the left edge moves the left side to 1968, and a
    // dock in the middle of the screen trims nothing.
    const Case cases[] = {
        {"nothing reserved", {}, std::nullopt, right},
        {"a bottom bar's strut, without _NET_WORKAREA", {bottomBar}, std::nullopt, QRect(1920, 0, 1920, 1057)},
        {"a strut along the other screen's edge only",
         {{QRect(0, 1050, 1920, 30), {{Qt::BottomEdge, QRect(0, 1050, 1920, 30)}}}}, std::nullopt, right},
        {"a tray at the top that reserves nothing", {{QRect(3800, 0, 40, 24), {}}}, std::nullopt,
         QRect(1920, 24, 1920, 1056)},
        {"an empty tray in the top right corner", {{QRect(3838, 0, 2, 24), {}}}, std::nullopt,
         QRect(1920, 24, 1920, 1056)},
        {"a dock at the left edge", {{QRect(1920, 100, 48, 600), {}}}, std::nullopt, QRect(1968, 0, 1872, 1080)},
        {"a dock in the middle of the screen", {{QRect(2500, 500, 200, 30), {}}}, std::nullopt, right},
        {"_NET_WORKAREA and a bar it does not count", {bottomBar}, QRect(0, 30, 3840, 1050),
         QRect(1920, 30, 1920, 1027)},
        {"an upright dock in the top left corner, by its left strut", {{topLeft, {{Qt::LeftEdge, topLeft}}}},
         std::nullopt, QRect(1969, 0, 1871, 1080)},
        {"the same in the window manager's work area", {{topLeft, {{Qt::LeftEdge, topLeft}}}},
         QRect(1969, 0, 1871, 1080), QRect(1969, 0, 1871, 1080)},
        {"an upright dock in the bottom left corner", {{bottomLeft, {{Qt::LeftEdge, bottomLeft}}}}, std::nullopt,
         QRect(1969, 0, 1871, 1080)},
        {"an upright dock in the top right corner", {{topRight, {{Qt::RightEdge, topRight}}}}, std::nullopt,
         QRect(1920, 0, 1871, 1080)},
        {"an upright dock in the bottom right corner", {{bottomRight, {{Qt::RightEdge, bottomRight}}}},
         std::nullopt, QRect(1920, 0, 1871, 1080)},
        {"an upright dock in a corner without a strut, by its shape", {{bottomRight, {}}}, std::nullopt,
         QRect(1920, 0, 1871, 1080)},
        {"a short left strut, wider than it is long", {{QRect(1920, 0, 49, 30), {{Qt::LeftEdge, QRect(1920, 0, 49, 30)}}}},
         std::nullopt, QRect(1969, 0, 1871, 1080)},
        {"a bar in the top left corner", {{QRect(1920, 0, 800, 26), {{Qt::TopEdge, QRect(1920, 0, 800, 26)}}}},
         std::nullopt, QRect(1920, 26, 1920, 1054)},
        {"a bar in the bottom right corner without a strut", {{QRect(3040, 1050, 800, 30), {}}}, std::nullopt,
         QRect(1920, 0, 1920, 1050)},
    };
    // c.what names the failing row in the test's output.
    for (const Case& c : cases)
        EXPECT_EQ(DockWindows(c.docks, c.netWorkArea).workArea(right), c.expected) << c.what;
}

// A bar at the bottom of the last screen, found in the X server's windows whatever the screens'
// ratio; with RAVELT_MONITORS=2 it is on the second of two monitors.
TEST(DockWindowsTest, ABarOnTheServerIsMeasuredOnItsOwnScreen)
{
    // The bar is 40 pixels tall and spans the screen. Because QRect's bottom() is inclusive,
    // bottom() + 1 − 40 makes it end exactly at the screen's edge: for a 1080-pixel screen at y 0
    // its top is 1040.
    const QScreen* screen = rightmostScreen();
    const QRect pixels = Screen::pixelGeometry(screen);
    test::StrutBar bar(QRect(pixels.left(), pixels.bottom() + 1 - 40, pixels.width(), 40), Qt::darkMagenta);

    // read() runs while the bar exists, since StrutBar stays shown until it is destroyed. The bar
    // is then picked out by a frame equal to its root-pixel rectangle.
    const DockWindows docks = DockWindows::read();
    const auto found = std::find_if(docks.docks().begin(), docks.docks().end(),
                                    [&](const Dock& dock) { return dock.frame == bar.pixels(); });
    ASSERT_NE(found, docks.docks().end());
    EXPECT_EQ(found->struts, (QList<DockWindows::Strut>{{Qt::BottomEdge, bar.pixels()}}));

    // workArea(screen) answers in Qt's logical coordinates, so the result is turned back into
    // pixels from the screen's origin and ratio. Rounding can lose up to one logical pixel, which
    // allows the bottom to sit up to ratio pixels above the bar. With ratio 1 it must be exactly
    // the row above the bar.
    const double ratio = screen->devicePixelRatio();
    const QRect area = docks.workArea(screen);
    const QRect areaPixels = Screen::qtToPixels(QRectF(area), screen->geometry().topLeft(), ratio).toRect();
    EXPECT_LE(areaPixels.bottom(), bar.pixels().top() - 1) << "above the bar";
    EXPECT_GE(areaPixels.bottom(), bar.pixels().top() - 1 - ratio);
    EXPECT_LE(areaPixels.right(), pixels.right()) << "nothing past the screen's right edge";
    EXPECT_GE(areaPixels.left(), pixels.left());

    // A point 30 pixels from the right and 20 from the bottom, scaled to logical units and offset
    // by the screen's origin. With a 40-pixel bar it lies inside the bar.
    const QPoint onTheBar = screen->geometry().topLeft()
        + (QPointF(pixels.width() - 30, pixels.height() - 20) / ratio).toPoint();
    const std::optional<QRect> frame = docks.frameAt(onTheBar);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->contains(onTheBar));
    EXPECT_EQ(frame->bottom(), screen->geometry().bottom());
    // Across a horizontal bar, an item keeps its x and width and takes the dock's top and height.
    EXPECT_EQ(docks.acrossItsDock(QRect(onTheBar, QSize(10, 10))), QRect(onTheBar.x(), frame->top(), 10, frame->height()));
    // The centre of the screen lies on no dock.
    EXPECT_FALSE(docks.frameAt(screen->geometry().center()));
}

// Docks on the X server along each edge of the last screen, each in a corner and reserving its
// strip with a partial strut: an upright one (Xfce's deskbar) is left out at its side, a bar
// at the top or bottom, and an item in either is stretched across it.
TEST(DockWindowsTest, ADockInACornerIsLeftOutAlongTheEdgeItsStrutReserves)
{
    // base is the work area left by whatever docks the desktop already has. Each case expects only
    // its own dock to be taken out of it.
    const QScreen* screen = rightmostScreen();
    const QRect pixels = Screen::pixelGeometry(screen);
    const QRect base = DockWindows::read().workArea(pixels);
    // thick is 49 pixels. On a 1920 × 1080 screen, tall is 432 and wide is 768, so every dock sits
    // in a corner without reaching the opposite one.
    const int thick = 49, tall = pixels.height() * 2 / 5, wide = pixels.width() * 2 / 5;
    struct Case {
        const char* what;
        QRect dock;
        Qt::Edge edge;
    };
    const Case cases[] = {
        {"left edge, top corner", QRect(pixels.left(), pixels.top(), thick, tall), Qt::LeftEdge},
        {"left edge, bottom corner", QRect(pixels.left(), pixels.bottom() + 1 - tall, thick, tall), Qt::LeftEdge},
        {"right edge, top corner", QRect(pixels.right() + 1 - thick, pixels.top(), thick, tall), Qt::RightEdge},
        {"right edge, bottom corner", QRect(pixels.right() + 1 - thick, pixels.bottom() + 1 - tall, thick, tall),
         Qt::RightEdge},
        {"top edge, left corner", QRect(pixels.left(), pixels.top(), wide, 26), Qt::TopEdge},
        {"bottom edge, right corner", QRect(pixels.right() + 1 - wide, pixels.bottom() + 1 - 26, wide, 26),
         Qt::BottomEdge},
    };
    // Each StrutBar is destroyed at the end of its iteration, so the cases do not add up.
    for (const Case& c : cases) {
        const test::StrutBar dock(c.dock, Qt::darkCyan, c.edge);
        const DockWindows docks = DockWindows::read();
        QRect expected = base;
        // Only the reserved edge moves, to the first pixel past the dock. max and min keep base's
        // edge when the existing work area already lies further in.
        switch (c.edge) {
        case Qt::LeftEdge:
            expected.setLeft(std::max(base.left(), c.dock.right() + 1));
            break;
        case Qt::RightEdge:
            expected.setRight(std::min(base.right(), c.dock.left() - 1));
            break;
        case Qt::TopEdge:
            expected.setTop(std::max(base.top(), c.dock.bottom() + 1));
            break;
        case Qt::BottomEdge:
            expected.setBottom(std::min(base.bottom(), c.dock.top() - 1));
            break;
        }
        EXPECT_EQ(docks.workArea(pixels), expected) << c.what;

        // The dock's centre pixel converted to logical coordinates lies inside the dock, so
        // frameAt must find it.
        const QPoint inside = Screen::qtOfPixel(c.dock.center()).toPoint();
        const std::optional<QRect> frame = docks.frameAt(inside);
        ASSERT_TRUE(frame) << c.what;
        const QRect item(inside, QSize(4, 4));
        const bool upright = c.edge == Qt::LeftEdge || c.edge == Qt::RightEdge;
        // An upright dock stretches the item across the dock's width and keeps the item's y and
        // height. A horizontal one stretches it across the dock's height and keeps its x and
        // width.
        EXPECT_EQ(docks.acrossItsDock(item), upright ? QRect(frame->left(), item.top(), frame->width(), 4)
                                                     : QRect(item.left(), frame->top(), 4, frame->height()))
            << c.what;
    }
}

} // namespace
} // namespace ravelt
