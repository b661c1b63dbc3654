#include "platform/devices/MicrophoneAccess.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

using namespace ravelt;

TEST(MicrophoneAccessTest, AuthorizedWhileTheSoundServerAnswers)
{
    const auto access = MicrophoneAccess::pulseAudio();
    EXPECT_EQ(access->authorizationStatus(), MicrophoneAuthorizationStatus::authorized);
    EXPECT_TRUE(QCoro::waitFor(access->requestAccess()));
}

TEST(MicrophoneAccessTest, DeniedWhenNoSoundServerAnswers)
{
    const auto access = MicrophoneAccess::pulseAudio(QStringLiteral("unix:/nonexistent/ravelt-test/native"));
    EXPECT_EQ(access->authorizationStatus(), MicrophoneAuthorizationStatus::denied);
    EXPECT_FALSE(QCoro::waitFor(access->requestAccess()));
}
