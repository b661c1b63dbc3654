/*
 * Exercises CameraSession against simulated V4L2 cameras. Each test plugs fake devices, starts a
 * session by camera identifier or with none, and waits on the returned coroutine task. It then
 * checks streaming state, open descriptors, mapped buffers and the session's log lines. The
 * fixture routes the logger to a capturing sink in SetUp and restores the default in TearDown, so
 * message checks see only what each test produced. Tests that hold the start task while stopping
 * or destroying the session check how camera work queued off the calling thread is ordered against
 * them.
 */
#include "engine/CameraSession.h"
#include "fakes/SimulatedCameras.h"
#include "platform/devices/CaptureDevices.h"
#include "platform/core/CapturingLogSink.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

using namespace ravelt;

namespace {

// These by-id paths serve as camera identifiers, and plug ties each to a /dev/videoN node.
const QString kFirst = QStringLiteral("/dev/v4l/by-id/usb-First_Cam-video-index0");
const QString kSecond = QStringLiteral("/dev/v4l/by-id/usb-Second_Cam-video-index0");

struct CameraSessionTest : ::testing::Test {
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::unique_ptr<SimulatedCameras> cameras = std::make_unique<SimulatedCameras>();
    // Declared after cameras, so it is initialised from the already built fake; it is reassigned
    // whenever cameras is replaced.
    std::shared_ptr<SimulatedV4l2Syscalls> v4l2 = cameras->v4l2;

    void SetUp() override { Logger::setSink(log); }
    void TearDown() override { Logger::setSink(Logger::defaultSink()); }

    void plugBoth()
    {
        cameras->plug("/dev/video0", kFirst);
        cameras->plug("/dev/video2", kSecond);
    }
    // Only lines of the CameraSession category are returned.
    QStringList messages() const { return log->messages("CameraSession"); }
};

// Logged once for each start that gets a camera streaming.
const QString kStarted = QStringLiteral("Camera session started for Presenter Overlay (running: true)");

} // namespace

// The running camera is what capture streams place into their frames as the presenter overlay.
TEST_F(CameraSessionTest, RunsTheChosenCameraUntilStoppedAndFeedsTheOverlay)
{
    plugBoth();
    // The overlay comes from the shared CaptureDevices instance, so its state outlives a single
    // test; hence the not-running check first.
    const std::shared_ptr<PresenterOverlaySource> overlay = CaptureDevices::shared().presenterOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->isRunning());
    CameraSession session;
    QCoro::waitFor(session.start(kSecond));
    EXPECT_TRUE(v4l2->isStreaming("/dev/video2"));
    EXPECT_FALSE(v4l2->isStreaming("/dev/video0"));
    EXPECT_EQ(session.sessionCameraID(), kSecond);
    EXPECT_TRUE(overlay->isRunning());
    // Frames arrive asynchronously, so this polls while processing events until one is stored.
    QTRY_VERIFY(overlay->latestFrame() != nullptr);
    const PixelBufferRef picture = overlay->latestFrame();
    EXPECT_EQ(picture->format(), PixelFormat::BGRA);
    EXPECT_EQ(picture->width(), 640);
    const uint8_t* pixel = picture->plane(0).data;
    // In BGRA the byte at index 2 is red and index 1 is green.
    EXPECT_GE(pixel[2], 250); // the simulated camera's red
    EXPECT_LE(pixel[1], 4);

    session.stop();
    EXPECT_FALSE(session.hasSession());
    // Closing happens on the session's queue, so the count is polled rather than checked once.
    QTRY_COMPARE(v4l2->openDescriptorCount("/dev/video2"), 0);
    EXPECT_FALSE(overlay->isRunning());
    EXPECT_EQ(overlay->latestFrame(), nullptr);
    EXPECT_EQ(v4l2->mappedBufferCount(), 0);
    EXPECT_EQ(messages(), QStringList({kStarted, "Camera session stopped"}));
}

TEST_F(CameraSessionTest, TheCameraIsOpenedSetUpAndStartedOffTheMainThread)
{
    plugBoth();
    CameraSession session;
    // Drops threads recorded while plugging, so only syscalls made by start are examined below.
    v4l2->takeCallingThreads();
    QCoro::waitFor(session.start(kFirst));
    ASSERT_TRUE(v4l2->isStreaming("/dev/video0"));
    const std::set<std::thread::id> threads = v4l2->takeCallingThreads();
    // A non-empty set keeps the next check from passing vacuously.
    EXPECT_FALSE(threads.empty());
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST_F(CameraSessionTest, ASessionDestroyedWhileItsCameraStartsIsNotTouchedWhenTheStartEnds)
{
    plugBoth();
    auto session = std::make_unique<CameraSession>();
    QCoro::Task<> starting = session->start(kFirst);
    session.reset(); // waits for its queue, which stops and closes the camera
    QCoro::waitFor(std::move(starting));
    // No start message appears, because the finished start does not report into the destroyed
    // session.
    EXPECT_EQ(messages(), QStringList{"Camera session stopped"});
    EXPECT_EQ(v4l2->openDescriptorCount("/dev/video0"), 0);
}

TEST_F(CameraSessionTest, WithoutAnIdentifierTheFirstListedCameraRuns)
{
    plugBoth();
    CameraSession session;
    // With no identifier the first plugged camera, /dev/video0, is chosen.
    QCoro::waitFor(session.start(std::nullopt));
    EXPECT_TRUE(v4l2->isStreaming("/dev/video0"));
    EXPECT_EQ(session.sessionCameraID(), kFirst);
}

TEST_F(CameraSessionTest, NoMatchingCameraMeansNoSession)
{
    // The first pass asks for an identifier no plugged camera has; the second unplugs the camera
    // from the first pass, leaving none.
    for (bool anyCamera : {true, false}) {
        log->clear();
        if (anyCamera)
            cameras->plug("/dev/video0", kFirst);
        else
            cameras->udev->unplug("/dev/video0");
        CameraSession session;
        QCoro::waitFor(session.start(anyCamera ? std::optional<QString>("/dev/v4l/by-id/usb-Gone-video-index0")
                                               : std::nullopt));
        EXPECT_FALSE(session.hasSession());
        EXPECT_EQ(log->messages("CameraSession", LogLevel::Error),
                  QStringList{"No camera available for Presenter Overlay"});
        session.stop(); // nothing to stop: nothing logged
        // The single message is the error; stop adds nothing.
        EXPECT_EQ(messages().size(), 1);
    }
    // Neither pass ever issued a stream on or off.
    EXPECT_TRUE(v4l2->streamingEvents().isEmpty());
}

TEST_F(CameraSessionTest, ACameraThatCannotBeSetUpLeavesNoSession)
{
    struct Case {
        SimulatedV4l2Device device;
        QString message;
    };
    // Each device fails at a different step: opening, offering only a compressed format, and
    // requesting buffers.
    SimulatedV4l2Device locked, compressedOnly, noBuffers;
    locked.openError = EACCES;
    compressedOnly.formats = {V4L2_PIX_FMT_MJPEG};
    noBuffers.failRequestBuffers = true;
    const QList<Case> cases = {
        {locked, "Failed to start camera session: Cannot open /dev/video0: Permission denied"},
        {compressedOnly, "Cannot add camera input to session"},
        {noBuffers, "Cannot add video output to session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.message));
        // A fresh simulation per case keeps devices and counters from carrying over between cases.
        cameras.reset();
        cameras = std::make_unique<SimulatedCameras>();
        v4l2 = cameras->v4l2;
        cameras->plug("/dev/video0", kFirst, c.device);
        log->clear();

        CameraSession session;
        QCoro::waitFor(session.start(kFirst));
        EXPECT_FALSE(session.hasSession());
        EXPECT_EQ(log->messages("CameraSession", LogLevel::Error), QStringList{c.message});
        // Even when failure comes after opening and mapping, the descriptor is closed and buffers
        // are unmapped.
        EXPECT_EQ(v4l2->openDescriptorCount("/dev/video0"), 0);
        EXPECT_EQ(v4l2->mappedBufferCount(), 0);
    }
}

TEST_F(CameraSessionTest, ASecondStartKeepsTheFirstCamera)
{
    plugBoth();
    CameraSession session;
    QCoro::waitFor(session.start(kFirst));
    // The running session keeps its camera, so this start neither streams the second device nor
    // logs.
    QCoro::waitFor(session.start(kSecond));
    EXPECT_EQ(session.sessionCameraID(), kFirst);
    EXPECT_TRUE(v4l2->isStreaming("/dev/video0"));
    EXPECT_FALSE(v4l2->isStreaming("/dev/video2"));
    EXPECT_EQ(messages(), QStringList{kStarted});
}

TEST_F(CameraSessionTest, AStopRightAfterTheStartStopsTheCameraAfterItStarted)
{
    plugBoth();
    CameraSession session;
    QCoro::Task<> starting = session.start(kFirst);
    EXPECT_TRUE(session.hasSession()); // stored before the camera is started on the queue
    session.stop();
    QCoro::waitFor(std::move(starting));
    QTRY_COMPARE(v4l2->openDescriptorCount("/dev/video0"), 0);
    // STREAMOFF follows STREAMON, showing the stop ran after the queued start work.
    EXPECT_EQ(v4l2->streamingEvents(), QStringList({"STREAMON /dev/video0", "STREAMOFF /dev/video0"}));
    EXPECT_FALSE(session.hasSession());
    // The stop message is logged first, because the start message comes only once its task
    // finishes.
    EXPECT_EQ(messages(), QStringList({"Camera session stopped", kStarted}));
}
