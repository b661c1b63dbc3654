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
        EXPECT_EQ(Screen::fromQt(c.qt.topLeft(), c.primary), (Point{c.model.minX(), c.model.maxY()}));
        EXPECT_EQ(Screen::toQt(Point{c.model.minX(), c.model.maxY()}, c.primary), c.qt.topLeft());
    }
}

TEST(ScreenTest, ListsTheDesktopsScreensInModelCoordinates)
{
    const QList<Screen> screens = Screen::screens();
    ASSERT_EQ(screens.size(), QGuiApplication::screens().size());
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
