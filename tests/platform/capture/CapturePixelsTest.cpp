#include "ForeignWindow.h"
#include "StreamHarness.h"
#include "platform/capture/XcbConnection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QColor kRed(220, 30, 30);
const QColor kGreen(30, 200, 60);
const QColor kBlue(40, 60, 210);
const QColor kGrey(128, 128, 128);

StreamConfiguration configuration(int width = 0, int height = 0, std::optional<Rect> sourceRect = std::nullopt)
{
    StreamConfiguration c;
    c.width = width;
    c.height = height;
    c.sourceRect = sourceRect;
    c.showsCursor = false;
    return c;
}

// Every 20th pixel of the area in the frame equals the screen as it is now.
void expectSameAsScreen(const PixelBuffer& frame, const QRect& area)
{
    const QImage screenshot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int differing = 0;
    for (int y = area.top() + 5; y < area.bottom(); y += 20) {
        for (int x = area.left() + 5; x < area.right(); x += 20) {
            const QColor recorded = pixelAt(frame, x, y), expected = screenshot.pixelColor(x, y);
            if (!closeTo(recorded, expected) && differing++ < 5)
                ADD_FAILURE() << "at " << x << "," << y << " recorded " << recorded.name().toStdString() << ", screen "
                              << expected.name().toStdString();
        }
    }
    EXPECT_EQ(differing, 0);
}

class CapturePixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        movePointer(1900, 1070);
        // A red window with a green patch at (100, 100) of its own pixels, at (300, 200) on screen.
        target = std::make_unique<ColourWindow>("Pixel Target", QRect(300, 200, 400, 300), kRed,
                                                QList<QPair<QRect, QColor>>{{QRect(100, 100, 50, 50), kGreen}});
        target->showAndWait();
        content = listContent();
    }
    ShareableDisplay display() const { return content.displays.first(); }
    ShareableWindow windowNamed(const QString& title) const { return windowTitled(content, title).value(); }
    // Turns the target grey during the recording, so that what lies beneath the cover must be
    // current rather than what it was at the start, and checks the first frame that shows it
    // against the screen once the cover is gone. Gives that frame, or none.
    template <typename Cover>
    PixelBufferRef beneathOnceTheTargetTurnsGrey(StreamHarness& harness, Cover& cover, const QRect& coverArea)
    {
        target->setBackground(kGrey);
        PixelBufferRef frame =
            harness.frameWhere([](const PixelBuffer& f) { return closeTo(pixelAt(f, 600, 450), kGrey); });
        harness.stop();
        if (!frame)
            return frame;
        cover.hide();
        QTest::qWait(300);
        expectSameAsScreen(*frame, coverArea);
        return frame;
    }

    std::unique_ptr<ColourWindow> target;
    ShareableContent content;
};

// Where the red body and the green patch of the target must land in the frame.
struct Expectation {
    const char* name;
    bool windowCapture;
    StreamConfiguration configuration;
    QPoint red;
    QPoint green;
    QSize size;
};

// Sets the root window's own background to a plain colour, as xsetroot -solid does, and puts
// the default back afterwards.
class RootBackground {
public:
    explicit RootBackground(QColor colour) { set(colour.rgb() & 0xffffff); }
    ~RootBackground() { set(m_connection.screen()->black_pixel); }

private:
    void set(uint32_t pixel)
    {
        xcb_change_window_attributes(m_connection.get(), m_connection.root(), XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(m_connection.get(), 0, m_connection.root(), 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
    }
    XcbConnection m_connection;
};

} // namespace

TEST_F(CapturePixels, contentLandsAtItsPlaceThroughCropAndScaling)
{
    const Expectation cases[] = {
        {"display", false, configuration(), {310, 210}, {425, 325}, {1920, 1080}},
        {"display area", false, configuration(0, 0, Rect(300, 200, 400, 300)), {10, 10}, {125, 125}, {400, 300}},
        {"display area halved", false, configuration(200, 150, Rect(300, 200, 400, 300)), {5, 5}, {62, 62}, {200, 150}},
        {"display scaled", false, configuration(960, 540), {160, 110}, {212, 162}, {960, 540}},
        {"window", true, configuration(), {10, 10}, {125, 125}, {400, 300}},
        {"window doubled", true, configuration(800, 600), {20, 20}, {250, 250}, {800, 600}},
    };
    for (const Expectation& c : cases) {
        SCOPED_TRACE(c.name);
        ContentFilterRef filter = c.windowCapture ? ContentFilter::window(windowNamed("Pixel Target"), display())
                                                  : ContentFilter::display(display());
        StreamHarness harness(filter, c.configuration);
        harness.start();
        PixelBufferRef frame = harness.frameWhere([&](const PixelBuffer& f) {
            return closeTo(pixelAt(f, c.red.x(), c.red.y()), kRed) && closeTo(pixelAt(f, c.green.x(), c.green.y()), kGreen);
        });
        ASSERT_TRUE(frame);
        EXPECT_EQ(QSize(frame->width(), frame->height()), c.size);
        EXPECT_TRUE(closeTo(pixelAt(*frame, c.red.x(), c.red.y()), kRed)) << pixelAt(*frame, c.red.x(), c.red.y()).name().toStdString();
        EXPECT_TRUE(closeTo(pixelAt(*frame, c.green.x(), c.green.y()), kGreen))
            << pixelAt(*frame, c.green.x(), c.green.y()).name().toStdString();
        harness.stop();
    }
}

// A left-out window lies half over the target and half over the bare desktop: the frame shows
// there what the screen shows once it is gone, the target's current picture and the desktop's
// own background, whether or not a compositing manager runs.
TEST_F(CapturePixels, excludedWindowShowsWhatTheScreenShowsWithoutIt)
{
    RootBackground background(QColor(40, 90, 160));
    const QRect coverArea(550, 300, 400, 300);
    ColourWindow cover("Cover", coverArea, kBlue);
    cover.showAndWait();
    content = listContent();
    StreamHarness harness(ContentFilter::display(display(), {windowNamed("Cover")}), configuration());
    harness.start();
    const PixelBufferRef frame = beneathOnceTheTargetTurnsGrey(harness, cover, coverArea);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(closeTo(pixelAt(*frame, 425, 325), kGreen)); // the patch, untouched beside the cover
}

// A window of a left-out application that appears only once the recording runs (the panel
// opened to stop it, an overlay that bypasses the window manager) is left out as well, also
// inside a frame that carries a class of its own (i3's). A utility window, as the panel is,
// floats where it asks to be also on a tiling window manager.
TEST_F(CapturePixels, windowOfAnExcludedApplicationOpenedDuringTheRecordingIsLeftOut)
{
    RootBackground background(QColor(40, 90, 160));
    const QRect coverArea(550, 300, 400, 300);
    const ShareableApplication probe{"RaveltProbe", "RaveltProbe", 0};
    for (const bool overrideRedirect : {false, true}) {
        SCOPED_TRACE(overrideRedirect ? "override-redirect" : "managed");
        target->setBackground(kRed);
        ForeignWindow cover("Late Cover", coverArea, {"_NET_WM_WINDOW_TYPE_UTILITY", QColor(200, 40, 200), overrideRedirect});
        StreamHarness harness(ContentFilter::display(display(), {}, {probe}), configuration());
        harness.start();
        ASSERT_TRUE(harness.frameWhere([](const PixelBuffer& f) { return closeTo(pixelAt(f, 600, 450), kRed); }));
        cover.show();
        QTest::qWait(300);
        harness.screen.clear();
        EXPECT_TRUE(beneathOnceTheTargetTurnsGrey(harness, cover, coverArea));
    }
}

TEST_F(CapturePixels, coveredWindowIsCapturedFromItsOwnPixels)
{
    ColourWindow cover("Cover", QRect(250, 150, 500, 400), kBlue);
    cover.showAndWait();
    StreamHarness harness(ContentFilter::window(windowNamed("Pixel Target"), display()), configuration());
    harness.start();
    PixelBufferRef frame = harness.frameWhere([](const PixelBuffer& f) {
        return closeTo(pixelAt(f, 10, 10), kRed) && closeTo(pixelAt(f, 125, 125), kGreen);
    });
    ASSERT_TRUE(frame);
    EXPECT_TRUE(closeTo(pixelAt(*frame, 10, 10), kRed));
    EXPECT_TRUE(closeTo(pixelAt(*frame, 125, 125), kGreen));
    harness.stop();
}

// A shaped window with a hole, first over a blue window and then moved over the red target:
// the hole shows nothing of either, only the window's own pixels are recorded.
TEST_F(CapturePixels, shapedWindowIsRecordedWithinItsShape)
{
    ColourWindow behind("Behind", QRect(950, 450, 400, 300), kBlue);
    behind.showAndWait();
    ColourWindow shaped("Shaped", QRect(1000, 500, 300, 200), kGreen);
    shaped.setMask(QRegion(0, 0, 300, 200).subtracted(QRegion(100, 50, 100, 100)));
    shaped.showAndWait();
    content = listContent();
    StreamHarness harness(ContentFilter::window(windowNamed("Shaped"), display()), configuration());
    harness.start();
    const auto onlyOwnPixels = [](const PixelBuffer& f) {
        return closeTo(pixelAt(f, 20, 20), kGreen) && closeTo(pixelAt(f, 150, 100), Qt::black)
               && closeTo(pixelAt(f, 105, 55), Qt::black);
    };
    PixelBufferRef frame = harness.frameWhere(onlyOwnPixels);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(onlyOwnPixels(*frame)) << pixelAt(*frame, 150, 100).name().toStdString();

    harness.screen.clear();
    shaped.move(350, 250);
    frame = harness.frameWhere(onlyOwnPixels);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(onlyOwnPixels(*frame)) << pixelAt(*frame, 150, 100).name().toStdString();
    harness.stop();
}

TEST_F(CapturePixels, cursorIsDrawnOnlyWhenAsked)
{
    ColourWindow plain("Plain", QRect(900, 600, 300, 300), kGrey);
    plain.showAndWait();
    movePointer(1050, 750);
    auto nonGreyPixels = [](const PixelBuffer& f) {
        int count = 0;
        for (int y = 130; y < 190; ++y)
            for (int x = 130; x < 190; ++x)
                count += closeTo(pixelAt(f, x, y), kGrey, 10) ? 0 : 1;
        return count;
    };
    for (const bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "cursor shown" : "cursor hidden");
        StreamConfiguration c = configuration(0, 0, Rect(900, 600, 300, 300));
        c.showsCursor = shows;
        StreamHarness harness(ContentFilter::display(display()), c);
        harness.start();
        PixelBufferRef frame = harness.frameWhere([&](const PixelBuffer& f) {
            return closeTo(pixelAt(f, 10, 10), kGrey) && (nonGreyPixels(f) > 0) == shows;
        });
        ASSERT_TRUE(frame);
        EXPECT_EQ(nonGreyPixels(*frame) > 0, shows);
        harness.stop();
    }
}
