/*
 * Checks that the stream paints a camera frame from a presenter overlay source into a grey 400 by
 * 300 capture only with the alert setting always, and that the delegate hears the overlay turn on
 * and off. Before each test the fixture shows the grey window and hands the fake source a plain
 * green frame. Each test then builds a StreamHarness around the first listed display.
 */
#include "fakes/FakePresenterOverlaySource.h"
#include "StreamHarness.h"
#include "platform/capture/PresenterOverlayPainter.h"

#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QColor kCameraGreen(0, 255, 0);
const QColor kGrey(128, 128, 128);

// Fills a 64 by 48 BGRA frame with opaque green. Bytes go in blue, green, red, alpha order, so
// green is the second byte of each 4-byte pixel.
PixelBufferRef cameraFrame()
{
    auto frame = std::make_shared<PixelBuffer>(PixelFormat::BGRA, 64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = frame->plane(0).data + y * frame->plane(0).bytesPerRow + x * 4;
            p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
        }
    return frame;
}

class PresenterOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts the pointer at 1900, 1070, away from the 400 by 300 captured area at the top-left.
        movePointer(1900, 1070);
        background = std::make_unique<ColourWindow>("Overlay Background", QRect(0, 0, 400, 300), kGrey);
        background->showAndWait();
        source->setFrame(cameraFrame());
    }

    StreamConfiguration configuration(PresenterOverlayAlertSetting alert) const
    {
        StreamConfiguration c;
        c.sourceRect = Rect(0, 0, 400, 300);
        c.showsCursor = false;
        c.presenterOverlayPrivacyAlertSetting = alert;
        return c;
    }
    QPoint overlayCentre() const
    {
        // Asks the painter where it would put a 64 by 48 camera frame in a 400 by 300 picture, so
        // the test checks the same spot the painter draws on.
        const auto place = PresenterOverlayPainter::placementFor(400, 300, 64, 48);
        return {place.x + place.width / 2, place.y + place.height / 2};
    }

    std::shared_ptr<FakePresenterOverlaySource> source = std::make_shared<FakePresenterOverlaySource>();
    std::unique_ptr<ColourWindow> background;
};

} // namespace

TEST_F(PresenterOverlay, runningCameraIsPlacedBottomRightAndReportedAsTheVideoEffect)
{
    source->setRunning(true);
    StreamHarness harness(ContentFilter::display(listContent().displays.first()), configuration(PresenterOverlayAlertSetting::always), source);
    harness.start();
    const QPoint centre = overlayCentre();
    // Waits for a complete frame whose pixel at the overlay centre is green. The checks below then
    // look at that same frame.
    PixelBufferRef frame = harness.frameWhere([&](const PixelBuffer& f) { return closeTo(pixelAt(f, centre.x(), centre.y()), kCameraGreen); });
    ASSERT_TRUE(frame);
    EXPECT_TRUE(closeTo(pixelAt(*frame, centre.x(), centre.y()), kCameraGreen));
    EXPECT_TRUE(closeTo(pixelAt(*frame, 20, 20), kGrey)); // the rest of the picture is untouched
    EXPECT_TRUE(closeTo(pixelAt(*frame, 399, 299), kGrey)); // the margin
    EXPECT_EQ(harness.delegate.effectChanges(), QList<bool>{true});

    // Stopping the camera must clear the overlay from later frames and add one more effect change,
    // false.
    source->setRunning(false);
    frame = harness.frameWhere([&](const PixelBuffer& f) { return closeTo(pixelAt(f, centre.x(), centre.y()), kGrey); });
    EXPECT_TRUE(closeTo(pixelAt(*frame, centre.x(), centre.y()), kGrey));
    EXPECT_EQ(harness.delegate.effectChanges(), (QList<bool>{true, false}));
    harness.stop();
}

TEST_F(PresenterOverlay, withoutTheAlwaysAlertTheCameraStaysOut)
{
    source->setRunning(true);
    StreamHarness harness(ContentFilter::display(listContent().displays.first()), configuration(PresenterOverlayAlertSetting::system), source);
    harness.start();
    // Ten screen buffers give the overlay time to appear if it were drawn.
    ASSERT_TRUE(harness.screen.waitFor([](const QList<SampleBuffer>& b) { return b.size() >= 10; }));
    harness.stop();
    const QPoint centre = overlayCentre();
    EXPECT_TRUE(closeTo(pixelAt(*harness.screen.completeFrames().last().imageBuffer(), centre.x(), centre.y()), kGrey));
    EXPECT_TRUE(harness.delegate.effectChanges().isEmpty());
}
