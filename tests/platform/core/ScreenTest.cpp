/*
 * Checks Screen's conversions between Qt's top-left, y-down coordinates and model coordinates
 * whose origin is the bottom-left of the primary screen, and between Qt points and X root pixels.
 * It also checks the list of the desktop's screens.
 */
#include "platform/core/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

TEST(ScreenTest, ConvertsBetweenQtAndModelCoordinates)
{
    struct Case {
        const char* name;
        QRectF primary;
        QRectF qt;
        Rect model;
    };
    // Model x is Qt x minus the primary's x, and model y is the primary's bottom minus the
    // rectangle's bottom. That gives 1080 - 1440 = -360 for the taller screen and 2160 - 1080 =
    // 1080 for the screen above.
    const std::vector<Case> cases{
        {"top-left corner of the primary", {0, 0, 1920, 1080}, {0, 0, 200, 100}, {0, 980, 200, 100}},
        {"bottom-left corner of the primary", {0, 0, 1920, 1080}, {0, 980, 200, 100}, {0, 0, 200, 100}},
        {"primary not at the root origin", {1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"taller screen left of the primary", {1280, 0, 1920, 1080}, {0, 0, 1280, 1440}, {-1280, -360, 1280, 1440}},
        {"screen above the primary", {0, 1080, 1920, 1080}, {0, 0, 1920, 1080}, {0, 1080, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Screen::fromQt(c.qt, c.primary), c.model);
        EXPECT_EQ(Screen::toQt(c.model, c.primary), c.qt);
        // A Qt top-left corner is the model's minX, maxY corner.
        EXPECT_EQ(Screen::fromQt(c.qt.topLeft(), c.primary), (Point{c.model.minX(), c.model.maxY()}));
        EXPECT_EQ(Screen::toQt(Point{c.model.minX(), c.model.maxY()}, c.primary), c.qt.topLeft());
    }
}

TEST(ScreenTest, ConvertsBetweenQtCoordinatesAndRootPixels)
{
    struct Case {
        const char* name;
        QPointF screenOrigin;
        double ratio;
        QRectF qt;
        QRectF pixels;
    };
    // Pixels are the screen origin plus the distance from it times the ratio. At ratio 2 with
    // origin 960, x 1060 becomes 960 + 100 × 2 = 1160.
    const std::vector<Case> cases{
        {"ratio 1", {0, 0}, 1, {200, 200, 400, 200}, {200, 200, 400, 200}},
        {"ratio 2", {0, 0}, 2, {100, 100, 200, 100}, {200, 200, 400, 200}},
        {"ratio 1.5", {0, 0}, 1.5, {100, 50, 1280, 720}, {150, 75, 1920, 1080}},
        // The screen's own origin stays where it is in pixels; only distances from it scale.
        {"second monitor at ratio 2", {960, 0}, 2, {1060, 100, 200, 100}, {1160, 200, 400, 200}},
        {"second monitor at ratio 1.5", {1920, 0}, 1.5, {1920, 0, 1280, 720}, {1920, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Screen::qtToPixels(c.qt, c.screenOrigin, c.ratio), c.pixels);
        EXPECT_EQ(Screen::pixelsToQt(c.pixels, c.screenOrigin, c.ratio), c.qt);
    }
}

TEST(ScreenTest, ListsTheDesktopsScreensInModelCoordinates)
{
    const QList<Screen> screens = Screen::screens();
    ASSERT_EQ(screens.size(), QGuiApplication::screens().size());
    // The first listed screen is the primary, and its model frame starts at 0, 0 with Qt's size.
    const Screen& primary = screens.first();
    const QRect qtPrimary = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(primary.frame, Rect(0, 0, qtPrimary.width(), qtPrimary.height()));
    EXPECT_EQ(primary.scaleFactor, QGuiApplication::primaryScreen()->devicePixelRatio());
    EXPECT_NE(primary.displayNumber, 0u);
    EXPECT_EQ(primary.qScreen(), QGuiApplication::primaryScreen());
    EXPECT_EQ(Screen::fromQScreen(QGuiApplication::primaryScreen()), primary);
    EXPECT_EQ(Screen::primary(), primary);
}

} // namespace
