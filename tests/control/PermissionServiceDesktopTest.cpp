// The permission service on the headless desktop's real X server, and on a sound server of
// the test's own that it stops and starts again.
#include "control/PermissionService.h"

#include "engine/EngineTestSupport.h"
#include "fakes/FakeWorkspace.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/devices/MicrophoneAccess.h"
#include "support/TestSoundServer.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

using State = PermissionService::PermissionState;

class PermissionServiceDesktopTest : public ::testing::Test, public SettingsAndLogFixture {
protected:
    std::shared_ptr<ScreenCaptureAccess> screen = std::make_shared<X11ScreenCaptureAccess>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
};

TEST_F(PermissionServiceDesktopTest, BothGrantedOnTheHeadlessDesktop)
{
    PermissionService permissions(screen, MicrophoneAccess::pulseAudio(), workspace);
    QCoro::waitFor(permissions.requestPermissions(true));
    EXPECT_EQ(permissions.screenRecordingState(), State::granted);
    EXPECT_EQ(permissions.microphoneState(), State::granted);
    EXPECT_EQ(log->messages(QStringLiteral("PermissionService")).constLast(),
              "Permission states - Screen: granted, Microphone: granted");
}

TEST_F(PermissionServiceDesktopTest, MicrophoneFollowsTheSoundServerAtEachRequest)
{
    TestSoundServer soundServer;
    ASSERT_TRUE(soundServer.start());
    PermissionService permissions(screen, MicrophoneAccess::pulseAudio(soundServer.address()), workspace);
    QCoro::waitFor(permissions.requestPermissions(true));
    ASSERT_EQ(permissions.microphoneState(), State::granted);

    QSignalSpy screenChanges(&permissions, &PermissionService::screenRecordingStateChanged);
    QSignalSpy microphoneChanges(&permissions, &PermissionService::microphoneStateChanged);
    QCoro::waitFor(permissions.requestPermissions(true));
    EXPECT_EQ(screenChanges.count() + microphoneChanges.count(), 0);

    // Nothing watches the sound server: its end shows once the next check, also one that leaves
    // the microphone out, has had the server's answer in the background.
    soundServer.stop();
    EXPECT_EQ(permissions.microphoneState(), State::granted);
    QCoro::waitFor(permissions.requestPermissions(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions.microphoneState() == State::denied; }, 10000));
    EXPECT_EQ(microphoneChanges.count(), 1);

    ASSERT_TRUE(soundServer.start());
    QCoro::waitFor(permissions.requestPermissions(true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions.microphoneState() == State::granted; }, 10000));
    EXPECT_EQ(microphoneChanges.count(), 2);
    EXPECT_EQ(screenChanges.count(), 0);
}

} // namespace
