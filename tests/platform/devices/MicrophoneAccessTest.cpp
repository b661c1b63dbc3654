#include "platform/devices/MicrophoneAccess.h"
#include "support/SilentSoundServer.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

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
    SilentSoundServer silent;
    ASSERT_TRUE(silent.isListening());
    {
        const auto access = MicrophoneAccess::pulseAudio(QString::fromLocal8Bit(silent.address()));
        EXPECT_EQ(access->authorizationStatus(), MicrophoneAuthorizationStatus::notDetermined);
        EXPECT_FALSE(QCoro::waitFor(access->requestAccess()));
        EXPECT_EQ(access->authorizationStatus(), MicrophoneAuthorizationStatus::denied);
    }
}
