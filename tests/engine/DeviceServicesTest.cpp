/*
 * Tests the audio and camera device services against a live sound server and simulated cameras.
 * Audio inputs are added and removed by loading modules through pactl, and cameras are plugged
 * through the simulated device monitor. A device event of either kind makes both services refresh
 * and log. Each service emits its change signal only when its own list has really changed. Tests
 * wait with a long timeout, since these events cross threads, and then compare signal counts and
 * ordered log lines.
 */
#include "engine/AudioDeviceService.h"
#include "engine/CameraDeviceService.h"
#include "fakes/SimulatedCameras.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/devices/CaptureDevices.h"
#include "support/SoundServerCommand.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// The sound server's and the camera monitor's events cross two threads, which a sanitizer on a
// busy machine slows down by more than Qt's default wait of five seconds.
constexpr int kEventTimeout = 20000;

// Scans the service's current list for an input with this ID.
bool listsInput(const AudioDeviceService& service, const QString& id)
{
    for (const AudioInputDevice& device : service.availableDevices())
        if (device.id == id)
            return true;
    return false;
}

struct DeviceServicesTest : ::testing::Test {
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    // Owned by the fixture, so the cameras it plugs stay present for the whole test.
    SimulatedCameras simulated;

    void SetUp() override
    {
        Logger::setSink(log);
        // The device list comes from the sound server in the background; the test server
        // always has an input.
        ASSERT_TRUE(QTest::qWaitFor([] { return !CaptureDevices::shared().audioInputs().isEmpty(); }, 10000));
        // Drops the lines written while the list loaded, so tests only see what they cause.
        log->clear();
    }
    void TearDown() override { Logger::setSink(Logger::defaultSink()); }

    void plugCamera(const QString& node, const QString& name)
    {
        SimulatedV4l2Device device;
        device.card = name;
        // The camera's device ID becomes this by-id path, and its name becomes the card name.
        simulated.plug(node, "/dev/v4l/by-id/usb-" + name + "-video-index0", device);
    }
};

} // namespace

TEST_F(DeviceServicesTest, ListsTheSoundServersInputsButNoOutputMonitors)
{
    AudioDeviceService service;
    const QList<AudioInputDevice> devices = service.availableDevices();
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_TRUE(devices.contains(AudioInputDevice{"ravelt_microphone", "Tone_Microphone", false}));
    for (const AudioInputDevice& device : devices) {
        EXPECT_FALSE(device.id.endsWith(".monitor")) << qPrintable(device.id);
        // Monitor sources of outputs are left out, and every input reports isDefault as false.
        EXPECT_FALSE(device.isDefault) << qPrintable(device.id); // even the server's default input
    }
    EXPECT_EQ(log->messages("AudioDeviceService"),
              QStringList{QStringLiteral("Found %1 audio input devices").arg(devices.size())});
}

TEST_F(DeviceServicesTest, AnInputComingAndGoingRefreshesBothListsAndLogsInOrder)
{
    AudioDeviceService audio;
    CameraDeviceService cameras;
    const qsizetype before = audio.availableDevices().size();
    QSignalSpy audioChanged(&audio, &AudioDeviceService::availableDevicesChanged);
    QSignalSpy camerasChanged(&cameras, &CameraDeviceService::availableDevicesChanged);
    log->clear();

    const QString module = pactl({"load-module", "module-null-source", "source_name=ravelt_test_input",
                                  "description=Test_Input"});
    QTRY_VERIFY_WITH_TIMEOUT(listsInput(audio, "ravelt_test_input"), kEventTimeout);
    // The camera service also refreshes on the audio event and logs two lines, yet its list is
    // unchanged, so it emits no signal.
    QTRY_COMPARE_WITH_TIMEOUT(log->messages("CameraDeviceService").size(), 2, kEventTimeout);
    EXPECT_TRUE(audio.availableDevices().contains(AudioInputDevice{"ravelt_test_input", "Test_Input", false}));
    EXPECT_EQ(audioChanged.count(), 1);
    EXPECT_EQ(camerasChanged.count(), 0);

    pactl({"unload-module", module});
    QTRY_VERIFY_WITH_TIMEOUT(!listsInput(audio, "ravelt_test_input"), kEventTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(log->messages("CameraDeviceService").size(), 4, kEventTimeout);
    EXPECT_EQ(audioChanged.count(), 2);
    EXPECT_EQ(camerasChanged.count(), 0);

    // Each service logs its new count before it logs the connection event.
    EXPECT_EQ(log->messages("AudioDeviceService"),
              QStringList({QStringLiteral("Found %1 audio input devices").arg(before + 1), "Audio device connected",
                           QStringLiteral("Found %1 audio input devices").arg(before), "Audio device disconnected"}));
    EXPECT_EQ(log->messages("CameraDeviceService"),
              QStringList({"Found 0 camera devices", "Camera device connected", "Found 0 camera devices",
                           "Camera device disconnected"}));
}

TEST_F(DeviceServicesTest, ARefreshThatFindsTheSameDevicesNotifiesNoObserver)
{
    // Plugged before the services exist, so both start with this camera already listed.
    plugCamera("/dev/video0", "Cam");
    AudioDeviceService audio;
    CameraDeviceService cameras;
    QSignalSpy audioChanged(&audio, &AudioDeviceService::availableDevicesChanged);
    QSignalSpy camerasChanged(&cameras, &CameraDeviceService::availableDevicesChanged);
    // A refresh that finds the same devices emits no change signal.
    audio.refreshDevices();
    cameras.refreshDevices();
    EXPECT_EQ(audioChanged.count(), 0);
    EXPECT_EQ(camerasChanged.count(), 0);
    EXPECT_EQ(cameras.availableDevices().size(), 1);
}

TEST_F(DeviceServicesTest, ACameraComingAndGoingLeavesTheMicrophoneListAlone)
{
    AudioDeviceService audio;
    CameraDeviceService cameras;
    const QList<AudioInputDevice> microphones = audio.availableDevices();
    QSignalSpy audioChanged(&audio, &AudioDeviceService::availableDevicesChanged);
    QSignalSpy camerasChanged(&cameras, &CameraDeviceService::availableDevicesChanged);
    log->clear();

    plugCamera("/dev/video0", "USB_Cam");
    const QList<CameraDevice> plugged{CameraDevice{"/dev/v4l/by-id/usb-USB_Cam-video-index0", "USB_Cam"}};
    QTRY_COMPARE_WITH_TIMEOUT(cameras.availableDevices(), plugged, kEventTimeout);
    // Waits for the audio service's line, so both services have handled the event before the
    // counts are read.
    QTRY_VERIFY_WITH_TIMEOUT(log->contains("Audio device connected"), kEventTimeout);
    EXPECT_EQ(camerasChanged.count(), 1);
    EXPECT_EQ(audioChanged.count(), 0);
    EXPECT_EQ(audio.availableDevices(), microphones);
    EXPECT_EQ(log->messages("CameraDeviceService"), QStringList({"Found 1 camera devices", "Camera device connected"}));

    simulated.udev->unplug("/dev/video0");
    QTRY_VERIFY_WITH_TIMEOUT(cameras.availableDevices().isEmpty(), kEventTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(log->contains("Audio device disconnected"), kEventTimeout);
    EXPECT_EQ(camerasChanged.count(), 2);
    EXPECT_EQ(audioChanged.count(), 0);
    // Skips the two lines that the plug already logged.
    EXPECT_EQ(log->messages("CameraDeviceService").mid(2),
              QStringList({"Found 0 camera devices", "Camera device disconnected"}));
}

TEST_F(DeviceServicesTest, ADeviceChangeAfterTheServiceIsGoneDoesNothing)
{
    auto cameras = std::make_unique<CameraDeviceService>();
    cameras.reset();
    // The audio service refreshes on the camera event, so its log line shows the event was
    // delivered.
    AudioDeviceService audio; // still hears the change, so the test knows it was delivered
    log->clear();
    plugCamera("/dev/video0", "Cam");
    QTRY_VERIFY_WITH_TIMEOUT(log->contains("Audio device connected"), kEventTimeout);
    // Runs any posted work that is left, so a late camera-service reaction would have logged by
    // now.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log->messages("CameraDeviceService").isEmpty());
}
