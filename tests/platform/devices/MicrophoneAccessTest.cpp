#include "platform/devices/MicrophoneAccess.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ravelt;

namespace {

// Undecided until the server's first answer is in, which arrives by the event loop.
void expectAnswerInTheBackground(MicrophoneAccess& access, MicrophoneAuthorizationStatus answer)
{
    EXPECT_EQ(access.authorizationStatus(), MicrophoneAuthorizationStatus::notDetermined);
    QSignalSpy changed(&access, &MicrophoneAccess::authorizationStatusChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return access.authorizationStatus() == answer; }, 10000));
    EXPECT_EQ(changed.count(), 1);
}

} // namespace

TEST(MicrophoneAccessTest, AuthorizedWhileTheSoundServerAnswers)
{
    const auto access = MicrophoneAccess::pulseAudio();
    expectAnswerInTheBackground(*access, MicrophoneAuthorizationStatus::authorized);
    EXPECT_TRUE(QCoro::waitFor(access->requestAccess()));
}

TEST(MicrophoneAccessTest, DeniedWhenNoSoundServerAnswers)
{
    const auto access = MicrophoneAccess::pulseAudio(QStringLiteral("unix:/nonexistent/ravelt-test/native"));
    expectAnswerInTheBackground(*access, MicrophoneAuthorizationStatus::denied);
    EXPECT_FALSE(QCoro::waitFor(access->requestAccess()));
}

// A server that takes the connection and never answers must not hold up the main thread:
// the status is read at once, still undecided, and a request resolves to a denial.
TEST(MicrophoneAccessTest, ASilentSoundServerNeverHoldsUpTheCaller)
{
    QTemporaryDir folder;
    const QByteArray path = folder.filePath(QStringLiteral("silent")).toLocal8Bit();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // connections wait in the backlog, never accepted

    {
        const auto access = MicrophoneAccess::pulseAudio(QString::fromLocal8Bit("unix:" + path));
        EXPECT_EQ(access->authorizationStatus(), MicrophoneAuthorizationStatus::notDetermined);
        EXPECT_FALSE(QCoro::waitFor(access->requestAccess()));
        EXPECT_EQ(access->authorizationStatus(), MicrophoneAuthorizationStatus::denied);
    }
    ::close(listener);
}
