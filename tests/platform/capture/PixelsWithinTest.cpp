/*
 * Checks that pixelsWithin turns a rectangle in points, at a given scale, into X root pixels
 * inside a display's pixel area, moving a rectangle back inside or cutting it when it runs past
 * the edge.
 */
#include "platform/capture/X11ContentReader.h"

#include <gtest/gtest.h>

using namespace ravelt;

// Where the capture path turns a rectangle in points into X pixels.
TEST(PixelsWithin, PointsBecomeThePixelsUnderThemInsideTheArea)
{
    const RootRect display{1920, 0, 1920, 1080}; // a second monitor right of the primary one
    struct Case {
        const char* what;
        Rect points;
        double scale;
        RootRect pixels;
    };
    // Points are offset by the display's root origin. At scale 1.5 the origin 100.5 is 150.75
    // pixels and is expected at 1920 + 151. A 742-pixel side from 1179 would end at 1921, one past
    // 1920, so it starts at 1178 instead. 400 points from 3720 are cut to the 120 that remain.
    const Case cases[] = {
        {"scale 1", {100, 50, 640, 360}, 1, {2020, 50, 640, 360}},
        {"scale 2", {100, 100, 200, 100}, 2, {2120, 200, 400, 200}},
        {"scale 1.5, pixels 7 to 59", {7 / 1.5, 1 / 1.5, 52 / 1.5, 97 / 1.5}, 1.5, {1927, 1, 52, 97}},
        {"scale 1.5, origin between pixels", {100.5, 0, 100, 100}, 1.5, {1920 + 151, 0, 150, 150}},
        {"the whole display at 1.5", {0, 0, 1280, 720}, 1.5, {1920, 0, 1920, 1080}},
        {"an even side past the right edge is moved back", {1179 / 1.5, 0, 742 / 1.5, 100}, 1.5,
         {1920 + 1178, 0, 742, 150}},
        {"an even side past the bottom is moved back", {0, 979 / 1.5, 100, 102 / 1.5}, 1.5,
         {1920, 978, 150, 102}},
        {"a rectangle well past the edge is cut", {1800, 0, 400, 100}, 1, {3720, 0, 120, 100}},
        {"a rectangle outside is empty", {2000, 0, 100, 100}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pixelsWithin(display, c.points, c.scale), c.pixels);
    }
}
