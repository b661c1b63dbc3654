// The permission service on the headless desktop's real X server, and on a sound server of
// the test's own that it stops and starts again.
#include "control/PermissionService.h"

#include "engine/EngineTestSupport.h"
#include "fakes/FakeWorkspace.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/devices/MicrophoneAccess.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

using State = PermissionService::PermissionState;

// A PulseAudio server of this test alone, reached through its own socket.
class TestSoundServer {
public:
    ~TestSoundServer() { stop(); }

    QString address() const { return QStringLiteral("unix:") + socketPath(); }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_directory.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_directory.filePath(QStringLiteral("state")));
        // Off the session bus, whose name for the sound server the desktop's own one holds.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // As root it must be told that it is no system-wide instance.
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=false"),
                         QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socketPath(),
                         QStringLiteral("-L"), QStringLiteral("module-null-source")});
        if (!m_process.waitForStarted())
            return false;
        return QTest::qWaitFor([&] {
            QLocalSocket probe;
            probe.connectToServer(socketPath());
            return probe.waitForConnected(100);
        });
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    QString socketPath() const { return m_directory.filePath(QStringLiteral("native")); }

    QTemporaryDir m_directory;
    QProcess m_process;
};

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
