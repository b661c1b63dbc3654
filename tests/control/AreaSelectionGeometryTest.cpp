// The drawing, moving and resizing rules of an area selection, in the view's model coordinates
// (origin bottom-left, so "top" is the larger y).
#include "control/AreaSelectionGeometry.h"

#include <gtest/gtest.h>

namespace ravelt {
// Lets gtest print a failing Rect as (x, y, width, height) instead of its raw bytes; it is found
// by argument-dependent lookup, so it must stay in the ravelt namespace.
void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
} // namespace ravelt

using namespace ravelt;
using namespace ravelt::AreaSelectionGeometry;

namespace {

// The view bounds for the clamping, moving, button and label cases, unless a case gives its own.
const Size screenSize{1440, 900};

} // namespace

TEST(AreaSelectionGeometryTest, HandleZonesAre24PointSquaresAndCornersWinOverEdges)
{
    const Rect selection(100, 100, 200, 100);
    struct Case {
        Point p;
        std::optional<ResizeHandle> handle;
    };
    // Each zone reaches 12 points either side of its handle point, with the low edge inside and
    // the high edge outside: 88 hits but 87.9 misses, and 111.9 hits but 112 misses. Points well
    // inside the selection, such as (150, 150) or (200, 120), hit no handle.
    const Case cases[] = {
        {{100, 200}, ResizeHandle::topLeft},     {{200, 200}, ResizeHandle::top},
        {{300, 200}, ResizeHandle::topRight},    {{100, 150}, ResizeHandle::left},
        {{300, 150}, ResizeHandle::right},       {{100, 100}, ResizeHandle::bottomLeft},
        {{200, 100}, ResizeHandle::bottom},      {{300, 100}, ResizeHandle::bottomRight},
        {{88, 188}, ResizeHandle::topLeft},      {{111.9, 211.9}, ResizeHandle::topLeft},
        {{112, 212}, std::nullopt},              {{87.9, 200}, std::nullopt},
        {{150, 150}, std::nullopt},              {{200, 120}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitTestHandle(selection, c.p), c.handle) << c.p.x << "," << c.p.y;

    // On a selection smaller than the zones, the bottom-left corner beats the bottom edge.
    EXPECT_EQ(hitTestHandle(Rect(100, 100, 24, 24), {110, 100}), ResizeHandle::bottomLeft);
    // The drawn handle is an 8-point square centred on the top edge's midpoint (200, 200), so it
    // starts at (196, 196).
    EXPECT_EQ(handleRect(selection, ResizeHandle::top), Rect(196, 196, 8, 8));
}

TEST(AreaSelectionGeometryTest, ResizingFollowsTheHandleTable)
{
    const Rect s(100, 100, 200, 100);
    struct Case {
        ResizeHandle handle;
        Point p;
        Rect expected;
    };
    // A corner drag keeps the opposite corner fixed. For example, topLeft to (50, 250) keeps (300,
    // 100), giving x 50, width 250 and height 150. An edge drag changes one axis only. Past the
    // opposite edge it stops at 24 points: bottom to y 400 with the top at 200 gives y 176 and
    // height 24.
    const Case cases[] = {
        {ResizeHandle::topLeft, {50, 250}, {50, 100, 250, 150}},
        {ResizeHandle::topRight, {350, 250}, {100, 100, 250, 150}},
        {ResizeHandle::bottomLeft, {50, 50}, {50, 50, 250, 150}},
        {ResizeHandle::bottomRight, {350, 50}, {100, 50, 250, 150}},
        // A corner dragged past the opposite corner flips the rectangle.
        {ResizeHandle::topLeft, {400, 50}, {300, 50, 100, 50}},
        // A corner may shrink it below the minimum, even to nothing.
        {ResizeHandle::bottomRight, {100, 200}, {100, 200, 0, 0}},
        {ResizeHandle::top, {120, 250}, {100, 100, 200, 150}},
        // The top edge dragged down past the bottom edge leaves 24 points, bottom unchanged.
        {ResizeHandle::top, {120, 20}, {100, 100, 200, 24}},
        {ResizeHandle::bottom, {120, 50}, {100, 50, 200, 150}},
        {ResizeHandle::bottom, {120, 400}, {100, 176, 200, 24}},
        {ResizeHandle::left, {50, 10}, {50, 100, 250, 100}},
        {ResizeHandle::left, {500, 10}, {276, 100, 24, 100}},
        {ResizeHandle::right, {350, 10}, {100, 100, 250, 100}},
        {ResizeHandle::right, {0, 10}, {100, 100, 24, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resized(s, c.handle, c.p), c.expected) << int(c.handle) << " to " << c.p.x << "," << c.p.y;
}

TEST(AreaSelectionGeometryTest, AFlippedCornerDragTakesItsAnchorFromTheCurrentRectangle)
{
    // topLeft past the right edge: the anchor was (300, 100); the next event anchors at the
    // flipped rectangle's (maxX, minY), which is (400, 50).
    const Rect flipped = resized(Rect(100, 100, 200, 100), ResizeHandle::topLeft, {400, 50});
    EXPECT_EQ(flipped, Rect(300, 50, 100, 50));
    // The anchor is now (400, 50), so the pointer at (380, 60) gives x 380, width 20, y 50 and
    // height 10.
    EXPECT_EQ(resized(flipped, ResizeHandle::topLeft, {380, 60}), Rect(380, 50, 20, 10));
    // Settling raises each side shorter than 24 to 24 and keeps the origin.
    EXPECT_EQ(settledAfterResize(Rect(380, 50, 20, 10)), Rect(380, 50, 24, 24));
}

TEST(AreaSelectionGeometryTest, DrawingAndMovingStayOnTheScreen)
{
    const Point origin{1400, 50};
    // The pointer (1600, -30) is clamped to (1440, 0) before the span from (1400, 50), which gives
    // width 40 and height 50.
    EXPECT_EQ(spanned(origin, clampedTo({1600, -30}, screenSize)), Rect(1400, 0, 40, 50));
    // The two points are ordered, so a drag up or left still gives a positive size.
    EXPECT_EQ(spanned({10, 20}, {5, 40}), Rect(5, 20, 5, 20));

    const Rect s(100, 100, 200, 100);
    const Point offset{50, 50};
    struct Case {
        Point p;
        Rect expected;
    };
    // The selection goes to the pointer minus the grab offset and is then kept whole on the
    // screen. (250, 350) gives (200, 300). (2000, 350) stops at x 1240, which is 1440 - 200. (250,
    // 5000) stops at y 800, which is 900 - 100.
    const Case cases[] = {
        {{250, 350}, {200, 300, 200, 100}}, {{-100, 350}, {0, 300, 200, 100}},
        {{2000, 350}, {1240, 300, 200, 100}}, {{250, -100}, {200, 0, 200, 100}},
        {{250, 5000}, {200, 800, 200, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moved(s, offset, clampedTo(c.p, screenSize), screenSize), c.expected) << c.p.x << "," << c.p.y;
}

TEST(AreaSelectionGeometryTest, OnlySelectionsOfAtLeast24By24Points)
{
    EXPECT_TRUE(isConfirmable(Rect(0, 0, 24, 24)));
    EXPECT_FALSE(isConfirmable(Rect(0, 0, 30, 20)));
    EXPECT_FALSE(isConfirmable(Rect(0, 0, 23.9, 100)));
    // The minimum applies to both sides at once, and an empty rectangle fails.
    EXPECT_FALSE(isConfirmable(Rect()));
}

TEST(AreaSelectionGeometryTest, TheLabelShowsEvenPixelCounts)
{
    // Pixel counts are rounded up to an even number: 100.25 x 2 = 200.5 gives 202, while 50 x 2 =
    // 100 stays 100.
    EXPECT_EQ(sizeLabelText(pixelSize(Rect(0, 0, 100.25, 50), 2)), "202 x 100");
    EXPECT_EQ(sizeLabelText(pixelSize(Rect(0, 0, 101, 51), 1)), "102 x 52");
    EXPECT_EQ(pixelSize(Rect(0, 0, 100.5, 50), 2), (PixelSize{202, 100}));
    // Drawn from pixel 7 to 59 at 1.5: the points carry a rounding error that must not add two.
    EXPECT_EQ(pixelSize(Rect(7 / 1.5, 0, 59 / 1.5 - 7 / 1.5, 100.5), 1.5), (PixelSize{52, 152}));
}

TEST(AreaSelectionGeometryTest, TheButtonsStandOnTheSelectionsCentreAndStayOnTheScreen)
{
    const Size buttons{120, 80};
    struct Case {
        const char* what;
        Rect selection;
        Rect frame;
    };
    // The buttons centre on the selection's centre, e.g. (500, 350) gives (440, 310), and are then
    // kept 4 points inside the screen. The corner of (1416, 876, 24, 24) would put them past the
    // top right, so they stop at 1440 - 4 - 120 = 1316 and 900 - 4 - 80 = 816.
    const Case cases[] = {
        {"centred", {400, 300, 200, 100}, {440, 310, 120, 80}},
        {"whole screen", {0, 0, 1440, 900}, {660, 410, 120, 80}},
        {"small, bottom-left corner", {0, 0, 24, 24}, {4, 4, 120, 80}},
        {"small, top-right corner", {1416, 876, 24, 24}, {1316, 816, 120, 80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buttonsFrame(c.selection, buttons, screenSize), c.frame) << c.what;
}

TEST(AreaSelectionGeometryTest, TheLabelSitsBelowTheSelectionElseAboveElseInsideAlwaysOnTheScreenAndOffTheButtons)
{
    const Size text{60, 14};
    const Size secondScreen{1280, 1024};
    struct Case {
        const char* what;
        Rect selection;
        Rect pill;
        Size bounds = screenSize;
        bool withButtons = true;
    };
    // A 60 x 14 text gives a 72 x 26 pill, centred on the selection and 8 points below it: 300 - 8
    // - 26 = 266. When below is off the screen, it goes 8 points above the top edge: 133 + 8 =
    // 141. A selection filling the height holds it 8 points inside its bottom. The small
    // selections' buttons span y 272 to 352, so the pill goes 8 points below them at 238. Near the
    // bottom the buttons are clamped to y 4, so the pill goes above them at 84 + 8 = 92.
    const Case cases[] = {
        {"below, centred", {400, 300, 200, 100}, {464, 266, 72, 26}},
        {"below while drawing", {400, 300, 200, 100}, {464, 266, 72, 26}, screenSize, false},
        // Bottom edge within the text height plus 20 points of the screen bottom.
        {"above", {400, 33, 200, 100}, {464, 141, 72, 26}},
        {"at the limit stays below", {400, 34, 200, 100}, {464, 0, 72, 26}},
        {"kept 4 points from the right", {1400, 300, 40, 100}, {1364, 266, 72, 26}},
        {"kept 4 points from the left", {0, 300, 30, 100}, {4, 266, 72, 26}},
        {"full width", {0, 300, 1440, 100}, {684, 266, 72, 26}},
        {"full height: inside at the bottom", {400, 0, 200, 900}, {464, 8, 72, 26}},
        {"full height while drawing", {400, 0, 200, 900}, {464, 8, 72, 26}, screenSize, false},
        {"whole screen", {0, 0, 1440, 900}, {684, 8, 72, 26}},
        {"full height in the left corner", {0, 0, 30, 900}, {4, 8, 72, 26}},
        {"full height in the right corner", {1410, 0, 30, 900}, {1364, 8, 72, 26}},
        {"whole second screen", {0, 0, 1280, 1024}, {604, 8, 72, 26}, secondScreen},
        {"above a selection at the second screen's bottom", {100, 0, 300, 900}, {214, 908, 72, 26}, secondScreen},
        // The buttons stand out of a small selection: the label goes below or above them.
        {"below the buttons", {400, 300, 24, 24}, {376, 238, 72, 26}},
        {"above the buttons near the bottom", {400, 10, 24, 24}, {376, 92, 72, 26}},
    };
    for (const Case& c : cases) {
        // An empty rectangle stands for the layout while drawing, when no buttons are shown.
        const Rect buttons = c.withButtons ? buttonsFrame(c.selection, {120, 80}, c.bounds) : Rect();
        const Rect pill = sizeLabelPill(c.selection, text, c.bounds, buttons);
        EXPECT_EQ(pill, c.pill) << c.what;
        EXPECT_FALSE(pill.intersects(buttons)) << c.what;
    }
    // On a view too narrow for both sides the left side wins.
    EXPECT_EQ(sizeLabelPill(Rect(0, 300, 30, 100), text, Size{50, 900}).x(), 4);
}

TEST(AreaSelectionGeometryTest, ASecondaryScreensSelectionIsOffsetByItsFrame)
{
    // The selection is shifted by the screen frame's origin, here (1440, 0).
    EXPECT_EQ(toGlobal(Rect(100, 200, 300, 400), Rect(1440, 0, 1920, 1080)), Rect(1540, 200, 300, 400));
}
