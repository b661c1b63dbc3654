/*
 * Drives CameraCapture against simulated V4L2 syscalls. Each test registers a simulated device at
 * a node, builds a capture for it, and steps through negotiateFormat, prepareBuffers, then
 * startRunning and stopRunning, in that order. A frame handler records the frame count, the
 * picture size and one pixel into a mutex-guarded record that the test polls. The simulator then
 * reports what is still open, mapped or streaming, so refusals, unplugging and stopping can be
 * checked for what they release.
 */
#include "fakes/SimulatedV4l2Syscalls.h"
#include "platform/devices/CameraCapture.h"
#include "platform/devices/CameraPresenterOverlaySource.h"

#include <QTest>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

using namespace ravelt;

namespace {

// Every test registers its simulated camera at this node and checks descriptors and streaming by
// it.
const QString kNode = QStringLiteral("/dev/video0");

// Filled by the frame handler and read by the test, both under the mutex; count() takes the lock
// so polling macros read a consistent value.
struct Received {
    std::mutex mutex;
    int frames = 0;
    uint32_t firstPixel = 0; // B, G, R, A from the lowest byte up
    int width = 0;
    int height = 0;

    int count()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// The overlay is optional and handed on as given; the constructor throws for nodes it cannot use,
// as RefusesWhatItCannotCapture shows.
std::unique_ptr<CameraCapture> openCamera(const std::shared_ptr<SimulatedV4l2Syscalls>& v4l2,
                                          std::shared_ptr<CameraPresenterOverlaySource> overlay = nullptr)
{
    return std::make_unique<CameraCapture>(v4l2, CameraInfo{QStringLiteral("cam"), QStringLiteral("Cam"), kNode},
                                           std::move(overlay));
}

// Declared ahead so preparedCamera can use it before its definition below.
void collectInto(CameraCapture& capture, Received& received);

// A capture of the simulated camera set up to the point of starting, counting frames and ends.
std::unique_ptr<CameraCapture> preparedCamera(const std::shared_ptr<SimulatedV4l2Syscalls>& v4l2,
                                              Received& received, std::atomic<int>& ended,
                                              std::shared_ptr<CameraPresenterOverlaySource> overlay = nullptr)
{
    auto capture = openCamera(v4l2, std::move(overlay));
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; on failure the capture is still returned.
    EXPECT_TRUE(capture->negotiateFormat());
    EXPECT_TRUE(capture->prepareBuffers());
    collectInto(*capture, received);
    // `ended` is captured by reference, so the counter must outlive the capture.
    capture->setEndHandler([&ended] { ++ended; });
    return capture;
}

void collectInto(CameraCapture& capture, Received& received)
{
    capture.setFrameHandler([&received](const PixelBufferRef& picture, MediaTime time) {
        std::lock_guard lock(received.mutex);
        ++received.frames;
        received.width = picture->width();
        received.height = picture->height();
        // Start of the last row of plane 0, bytesPerRow times (height − 1) bytes past the data;
        // with 1280-byte rows at 240 rows that is 305,920 bytes in.
        const uint8_t* p = picture->plane(0).data + picture->plane(0).bytesPerRow * (picture->height() - 1);
        // Byte 0 goes to bits 0–7 and byte 3 to bits 24–31; the test unpacks with the same shifts.
        received.firstPixel = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        EXPECT_TRUE(time.isValid());
    });
}

} // namespace

// Each format the camera may offer arrives as the same BGRA picture: red (Y 81, Cb 90, Cr 240)
// is B 0, G 0, R 255 after the video-range conversion.
TEST(CameraCaptureTest, StreamsEveryOfferedFormatAsBgra)
{
    // MJPEG is always offered first and one other format second, so negotiation must settle on the
    // second, as the pixelFormat check confirms.
    for (uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24}) {
        SCOPED_TRACE(format);
        // A fresh simulator for each format, so no streaming state or mapping carries over between
        // rounds.
        auto v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
        SimulatedV4l2Device device;
        device.formats = {V4L2_PIX_FMT_MJPEG, format};
        device.width = 320;
        device.height = 240;
        v4l2->addDevice(kNode, device);

        auto capture = openCamera(v4l2);
        ASSERT_TRUE(capture->negotiateFormat());
        EXPECT_EQ(capture->pixelFormat(), format);
        ASSERT_TRUE(capture->prepareBuffers());
        Received received;
        collectInto(*capture, received);
        ASSERT_TRUE(capture->startRunning());
        EXPECT_TRUE(capture->isRunning());
        // QTRY_VERIFY keeps the event loop running and polls until at least five frames have
        // arrived or its timeout passes.
        QTRY_VERIFY(received.count() >= 5);
        capture->stopRunning();
        EXPECT_FALSE(capture->isRunning());
        // Stopping must also have ended streaming in the simulated device, not only stopped
        // delivering frames.
        EXPECT_FALSE(v4l2->isStreaming(kNode));
        // One lock for width, height and pixel keeps all three from the same handler call.
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.width, 320);
        EXPECT_EQ(received.height, 240);
        const uint32_t b = received.firstPixel & 0xff, g = (received.firstPixel >> 8) & 0xff,
                       r = (received.firstPixel >> 16) & 0xff, a = received.firstPixel >> 24;
        // Each channel may be two off its ideal value for rounding in conversion; alpha must be
        // exactly 255.
        EXPECT_LE(b, 2u);
        EXPECT_LE(g, 2u);
        EXPECT_GE(r, 253u);
        EXPECT_EQ(a, 255u);
    }
}

// RGB24 and BGR24 come before YUYV in the offer, yet YUYV is chosen, so the choice does not simply
// take the first listed format.
TEST(CameraCaptureTest, PrefersTheCamerasOwnFormatOverDecodedOnes)
{
    auto v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
    SimulatedV4l2Device device;
    device.formats = {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUYV};
    v4l2->addDevice(kNode, device);
    auto capture = openCamera(v4l2);
    ASSERT_TRUE(capture->negotiateFormat());
    EXPECT_EQ(capture->pixelFormat(), uint32_t(V4L2_PIX_FMT_YUYV));
}

// Three refusals: an absent node and a metadata-only node fail in the constructor, while an
// MJPEG-only node opens but fails negotiation.
TEST(CameraCaptureTest, RefusesWhatItCannotCapture)
{
    auto v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
    SimulatedV4l2Device metadata;
    metadata.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    v4l2->addDevice(QStringLiteral("/dev/video1"), metadata);
    SimulatedV4l2Device compressedOnly;
    compressedOnly.formats = {V4L2_PIX_FMT_MJPEG};
    v4l2->addDevice(kNode, compressedOnly);

    // Missing node and a node that captures no video: the constructor throws and closes.
    for (const QString& node : {QStringLiteral("/dev/video7"), QStringLiteral("/dev/video1")}) {
        try {
            // The node serves as all three CameraInfo fields; the error text is only checked to
            // contain it.
            CameraCapture capture(v4l2, CameraInfo{node, node, node});
            ADD_FAILURE() << "opened " << qPrintable(node);
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), CameraCapture::errorDomain());
            EXPECT_TRUE(error.localizedDescription().contains(node));
        }
        // Even after the constructor throws, no descriptor may stay open on the node.
        EXPECT_EQ(v4l2->openDescriptorCount(node), 0);
    }
    EXPECT_FALSE(openCamera(v4l2)->negotiateFormat());
}

TEST(CameraCaptureTest, BuffersThatCannotBeHadLeaveNothingMapped)
{
    auto v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
    SimulatedV4l2Device device;
    // The simulated device refuses the buffer request, so prepareBuffers fails, startRunning must
    // then refuse, and no mapping may be left.
    device.failRequestBuffers = true;
    v4l2->addDevice(kNode, device);
    auto capture = openCamera(v4l2);
    ASSERT_TRUE(capture->negotiateFormat());
    EXPECT_FALSE(capture->prepareBuffers());
    EXPECT_FALSE(capture->startRunning());
    EXPECT_EQ(v4l2->mappedBufferCount(), 0);
}

TEST(CameraCaptureTest, ACameraUnpluggedWhileStreamingEndsTheCaptureCleanly)
{
    auto v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
    v4l2->addDevice(kNode);
    Received received;
    std::atomic<int> ended{0};
    auto overlay = std::make_shared<CameraPresenterOverlaySource>();
    auto capture = preparedCamera(v4l2, received, ended, overlay);
    ASSERT_TRUE(capture->startRunning());
    QTRY_VERIFY(received.count() > 0);
    // The overlay must be running with a frame before the unplug, so that its clearing afterwards
    // is shown to follow the end.
    QTRY_VERIFY(overlay->isRunning() && overlay->latestFrame());

    // The node disappears mid-stream; the end handler must run exactly once.
    v4l2->vanish(kNode);
    QTRY_COMPARE(ended.load(), 1);
    EXPECT_FALSE(overlay->isRunning()); // the overlay shows no frozen picture of a lost camera
    EXPECT_EQ(overlay->latestFrame(), nullptr);
    EXPECT_FALSE(capture->isRunning());
    // No frame may arrive after the end, through the later stopRunning or the destruction.
    const int framesAtEnd = received.count();
    // stopRunning after the capture has already ended; then destruction must leave no mapping and
    // no open descriptor.
    capture->stopRunning();
    capture.reset();
    EXPECT_EQ(received.count(), framesAtEnd);
    EXPECT_EQ(v4l2->mappedBufferCount(), 0);
    EXPECT_EQ(v4l2->openDescriptorCount(kNode), 0);
}

TEST(CameraCaptureTest, StopsAndStartsAgainWithTheSameBuffers)
{
    auto v4l2 = std::make_shared<SimulatedV4l2Syscalls>();
    v4l2->addDevice(kNode);
    Received received;
    std::atomic<int> ended{0};
    auto capture = preparedCamera(v4l2, received, ended);
    // Two rounds on buffers prepared once; each round needs more than two new frames to show that
    // streaming really resumed.
    for (int round = 0; round < 2; ++round) {
        const int before = received.count();
        ASSERT_TRUE(capture->startRunning());
        QTRY_VERIFY(received.count() > before + 2);
        capture->stopRunning();
    }
    EXPECT_EQ(ended.load(), 0); // a requested stop is no end of the camera
    // The simulator's streaming log must hold exactly one STREAMON and one STREAMOFF per round, in
    // that order.
    EXPECT_EQ(v4l2->streamingEvents(),
              QStringList({"STREAMON " + kNode, "STREAMOFF " + kNode, "STREAMON " + kNode, "STREAMOFF " + kNode}));
    // Mappings are checked to be zero only once the capture is destroyed.
    capture.reset();
    EXPECT_EQ(v4l2->mappedBufferCount(), 0);
}
