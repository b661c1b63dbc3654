// A recording with the presenter overlay on while the (simulated) camera runs carries the
// camera picture in its frames, and the capture engine reports the effect's start and stop.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CameraSession.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "fakes/SimulatedCameras.h"
#include "platform/capture/PresenterOverlayPainter.h"
#include "platform/capture/ShareableContentProvider.h"
#include "platform/core/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// The by-id path under which the simulated device is plugged, and the same string the camera
// session is started with.
const QString kCamera = QStringLiteral("/dev/v4l/by-id/usb-Desk_Cam-video-index0");

// Keeps every presenter overlay change in arrival order and ignores the other delegate calls; the
// test expects exactly one start followed by one stop.
struct OverlayEvents : CaptureEngineDelegate {
    QList<bool> changes;
    void captureEngineDidUpdateContentFilter(const ContentFilterRef&) override {}
    void captureEngineDidCancelPicker() override {}
    void captureEngineDidStop(const std::optional<Error>&) override {}
    void captureEnginePresenterOverlayDidChange(bool active) override { changes << active; }
};

// Allows for colour drift from YCbCr conversion and H.264 coding, so the check only requires a
// strongly green pixel rather than an exact value.
bool isCameraGreen(const QColor& c)
{
    return c.green() > 200 && c.red() < 50 && c.blue() < 50;
}

} // namespace

TEST(PresenterOverlayRecordingTest, TheCameraPictureIsInTheRecordedFramesAtItsPlace)
{
    SimulatedCameras cameras;
    SimulatedV4l2Device camera;
    camera.y = 145; // pure green in video-range YCbCr
    camera.u = 54;
    camera.v = 34;
    // About 30 frames a second, matching the recording's fps30 setting.
    camera.frameIntervalMilliseconds = 33;
    cameras.plug("/dev/video0", kCamera, camera);

    ShareableContent content;
    ASSERT_TRUE(waitUntil([&] {
        content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
        return !content.displays.isEmpty();
    }));
    const ShareableDisplay display = content.displays.first();
    // The file is half the display's size in each dimension, so a 1920 × 1080 display is recorded
    // at 960 × 540.
    const int width = int(display.frame.width()) / 2;
    const int height = int(display.frame.height()) / 2;

    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings")));
    SettingsStore settings(defaults);
    settings.setVideoCodec(VideoCodec::h264);
    settings.setFrameRate(FrameRate::fps30);
    // With both audio sources off, the recording holds only the screen and the overlay.
    settings.setCaptureSystemAudio(false);
    settings.setCaptureMicrophone(false);
    settings.setPresenterOverlayEnabled(true);

    CameraSession session;
    QCoro::waitFor(session.start(kCamera));
    // The camera must already be running when capture starts, or the overlay has no picture to
    // draw.
    ASSERT_TRUE(session.hasSession());

    CaptureEngine engine;
    auto events = std::make_shared<OverlayEvents>();
    engine.setDelegate(events);
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(ContentFilter::display(display));
    const QString path = folder.filePath(QStringLiteral("overlay.mov"));
    writer->setUp(QUrl::fromLocalFile(path), settings, width, height);
    QCoro::waitFor(writer->startWriting());
    QCoro::waitFor(engine.startCapture(settings, std::nullopt, width, height));
    ASSERT_TRUE(engine.isCapturing());
    // 45 complete frames is about a second and a half at 30 frames a second, which leaves a middle
    // frame taken well after the overlay started.
    ASSERT_TRUE(waitUntil([&] { return counter->completeVideoFrames() >= 45; }));
    QCoro::waitFor(engine.stopCapture());
    session.stop();
    EXPECT_EQ(QCoro::waitFor(writer->finishWriting()).toLocalFile(), path);
    // Polled, because the stop notification may arrive after stopCapture returns.
    QTRY_COMPARE(events->changes, QList<bool>({true, false}));

    const RecordedMovie movie = readRecordedMovie(path);
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.video.size(), 1u);
    const QImage& frame = movie.video[0].middleFrame;
    ASSERT_EQ(frame.size(), QSize(width, height));
    // Where the overlay goes on the captured display, scaled to the file's size.
    const auto place = PresenterOverlayPainter::placementFor(int(display.frame.width()), int(display.frame.height()),
                                                             camera.width, camera.height);
    // Maps display coordinates to file coordinates: with the halved size above, scale is 0.5, so
    // an overlay centred at display x 1600 lands at file x 800.
    const double scale = double(width) / display.frame.width();
    const QPoint centre(int((place.x + place.width / 2) * scale), int((place.y + place.height / 2) * scale));
    EXPECT_TRUE(isCameraGreen(frame.pixelColor(centre))) << frame.pixelColor(centre).name().toStdString();
    // 12 display pixels inside the overlay's left edge must still show the camera, while 20 pixels
    // outside it must not, so the picture sits at its computed place.
    EXPECT_TRUE(isCameraGreen(frame.pixelColor(int((place.x + 12) * scale), centre.y())));
    EXPECT_FALSE(isCameraGreen(frame.pixelColor(int((place.x - 20) * scale), centre.y())));
    EXPECT_FALSE(isCameraGreen(frame.pixelColor(width / 4, height / 4)));
}
