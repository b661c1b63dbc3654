/*
 * Tests the camera list that Cameras builds from simulated udev and simulated V4L2 syscalls,
 * including its connect and disconnect signals. The fixture registers each camera in both fakes
 * before a Cameras is built over them, and keeps the fakes shared, so plugging and unplugging
 * later reaches the live object. The expected lists show the identifier rule: a by-id link when
 * present, else a by-path link, else the node itself.
 */
#include "fakes/SimulatedUdev.h"
#include "fakes/SimulatedV4l2Syscalls.h"
#include "platform/devices/Cameras.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

using namespace ravelt;

namespace {

struct CamerasTest : ::testing::Test {
    std::shared_ptr<SimulatedUdev> udev = std::make_shared<SimulatedUdev>();
    std::shared_ptr<SimulatedV4l2Syscalls> v4l2 = std::make_shared<SimulatedV4l2Syscalls>();

    // The default capabilities make a streaming video-capture node; pass others to make a node the
    // list must skip.
    void addCamera(const QString& node, const QString& card, const QStringList& links,
                   uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
    {
        SimulatedV4l2Device device;
        device.card = card;
        device.capabilities = capabilities;
        v4l2->addDevice(node, device);
        udev->plug(node, links);
    }
};

} // namespace

TEST_F(CamerasTest, ListsCaptureNodesInNodeOrderWithStableIdentifiers)
{
    addCamera("/dev/video10", "Desk Cam", {"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"});
    addCamera("/dev/video2", "Built-in", {});
    addCamera("/dev/video0", "USB Cam",
              {"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0", "/dev/v4l/by-id/usb-Maker_USB_Cam-video-index0"});
    // The metadata node of the same USB camera is no camera.
    addCamera("/dev/video1", "USB Cam", {"/dev/v4l/by-id/usb-Maker_USB_Cam-video-index1"},
              V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);
    // Nodes udev has probed are taken as udev describes them, without opening them.
    SimulatedV4l2Device locked;
    // Opening fails with EACCES, so these two nodes can only be judged from what udev says of
    // them.
    locked.openError = EACCES;
    v4l2->addDevice("/dev/video3", locked);
    // The udev capabilities of video3 include capture, so it is listed under udev's name; those of
    // video4 do not, so it is left out.
    udev->plug("/dev/video3", {}, "Locked Cam", ":capture:");
    v4l2->addDevice("/dev/video4", locked);
    udev->plug("/dev/video4", {}, "Locked Cam", ":");
    Cameras cameras(udev, v4l2);

    // Ordered by node number, not as text: /dev/video10 comes after /dev/video2.
    EXPECT_EQ(cameras.list(),
              QList<CameraInfo>({{"/dev/v4l/by-id/usb-Maker_USB_Cam-video-index0", "USB Cam", "/dev/video0"},
                                 {"/dev/video2", "Built-in", "/dev/video2"},
                                 {"/dev/video3", "Locked Cam", "/dev/video3"},
                                 {"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0", "Desk Cam",
                                  "/dev/video10"}}));
    // Each node opened to read its card and capabilities must be closed again once the list is
    // built.
    EXPECT_EQ(v4l2->openDescriptorCount("/dev/video0"), 0); // listing opens only briefly
}

// Only nodes that capture video raise signals; a metadata node's plugging and unplugging must pass
// silently.
TEST_F(CamerasTest, AnnouncesCamerasComingAndGoingButNotOtherNodes)
{
    addCamera("/dev/video0", "USB Cam", {});
    Cameras cameras(udev, v4l2);
    QSignalSpy connected(&cameras, &Cameras::cameraConnected);
    QSignalSpy disconnected(&cameras, &Cameras::cameraDisconnected);

    addCamera("/dev/video4", "Second", {});
    QTRY_COMPARE(connected.count(), 1);
    addCamera("/dev/video5", "Second", {}, V4L2_CAP_META_CAPTURE);
    // If video5's removal counted, the first disconnection would not be video0's, and the later
    // counts would be off by one.
    udev->unplug("/dev/video5");
    udev->unplug("/dev/video0");
    QTRY_COMPARE(disconnected.count(), 1);
    udev->unplug("/dev/video4");
    QTRY_COMPARE(disconnected.count(), 2);
    // video5's arrival must not have raised a second connection.
    EXPECT_EQ(connected.count(), 1);
    EXPECT_TRUE(cameras.list().isEmpty());
}
