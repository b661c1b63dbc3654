/*
 * Tests the permission service with fake screen-capture and microphone access. Construction only
 * reads both states and never prompts. requestPermissions asks for screen recording, prompts for
 * the microphone only when it is included and not yet determined, then reads both states again,
 * and that final read is what the service keeps. Change signals fire only when a stored state
 * really changes. The fakes stay shared with the fixture, so tests can change their answers
 * between calls.
 */
#include "control/PermissionService.h"

#include "engine/EngineTestSupport.h"
#include "fakes/FakeMicrophoneAccess.h"
#include "fakes/FakeScreenCaptureAccess.h"
#include "fakes/FakeWorkspace.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

using State = PermissionService::PermissionState;

class PermissionServiceTest : public ::testing::Test, public SettingsAndLogFixture {
protected:
    PermissionService& makeService()
    {
        // Assigning the new service destroys any previous one, which the case loop below relies on
        // when it rebuilds the service for each case.
        service = std::make_unique<PermissionService>(screen, microphone, workspace);
        return *service;
    }
    // Only Info lines of the PermissionService category, so the exact-list checks see the request
    // steps and nothing else.
    QStringList logLines() const { return log->messages(QStringLiteral("PermissionService"), LogLevel::Info); }

    std::shared_ptr<FakeScreenCaptureAccess> screen = std::make_shared<FakeScreenCaptureAccess>();
    std::shared_ptr<FakeMicrophoneAccess> microphone = std::make_shared<FakeMicrophoneAccess>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::unique_ptr<PermissionService> service;
};

TEST_F(PermissionServiceTest, ReadsBothStatesWhenCreatedWithoutAsking)
{
    screen->granted = false;
    microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
    PermissionService& permissions = makeService();

    EXPECT_EQ(permissions.screenRecordingState(), State::denied);
    // A microphone that has not been determined reads as unknown, not as denied.
    EXPECT_EQ(permissions.microphoneState(), State::unknown);
    // Zero requests on both fakes show that construction only reads the states.
    EXPECT_EQ(screen->requestCount, 0);
    EXPECT_EQ(microphone->requests(), 0);
    EXPECT_EQ(logLines(), QStringList{"Permission states - Screen: denied, Microphone: unknown"});
}

TEST_F(PermissionServiceTest, RequestLogsEachStepAndTheFinalCheckOverridesTheScreenAnswer)
{
    // A request that answers yes while the check that follows still reads no.
    struct YesOnRequest : FakeScreenCaptureAccess {
        // The request answers yes while granted stays false, so the check that follows it reads
        // no.
        bool request() override { return true; }
    };
    auto yesOnRequest = std::make_shared<YesOnRequest>();
    yesOnRequest->granted = false;
    PermissionService permissions(yesOnRequest, microphone, workspace);
    QSignalSpy screenChanges(&permissions, &PermissionService::screenRecordingStateChanged);
    // Cleared after construction, so the initial state line is not part of the expected list.
    log->clear();

    QCoro::waitFor(permissions.requestPermissions(true));

    EXPECT_EQ(logLines(), (QStringList{"Requesting permissions (includeMicrophone: true)...",
                                       "Screen recording permission request result: true",
                                       "Permission states - Screen: denied, Microphone: granted"}));
    EXPECT_EQ(permissions.screenRecordingState(), State::denied);
    EXPECT_EQ(screenChanges.count(), 2); // granted by the request, denied by the check
}

TEST_F(PermissionServiceTest, MicrophoneRequestPromptsOnlyWhenNotDetermined)
{
    struct Case {
        MicrophoneAuthorizationStatus status;
        std::optional<bool> answer; // the user's answer at the prompt, when one shows
        State expected;
    };
    const Case cases[] = {
        {MicrophoneAuthorizationStatus::denied, std::nullopt, State::denied},
        {MicrophoneAuthorizationStatus::authorized, std::nullopt, State::granted},
        {MicrophoneAuthorizationStatus::notDetermined, true, State::granted},
        {MicrophoneAuthorizationStatus::notDetermined, false, State::denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        // A fresh fake per case, picked up by makeService, so request counts and the pending
        // answer never carry over between cases.
        microphone = std::make_shared<FakeMicrophoneAccess>(c.status);
        PermissionService& permissions = makeService();
        log->clear();

        // Started without awaiting; when a prompt is expected, the test waits for the fake to be
        // pending, answers it, and only then awaits the task.
        QCoro::Task<> request = permissions.requestPermissions(true);
        if (c.answer) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return microphone->isWaitingForAnswer(); }));
            microphone->answer(*c.answer);
        }
        QCoro::waitFor(std::move(request));

        // A prompt appears only for notDetermined; denied and authorized are taken as they are,
        // with no request.
        EXPECT_EQ(microphone->requests(), c.answer ? 1 : 0);
        EXPECT_EQ(permissions.microphoneState(), c.expected);
        const QString result = QStringLiteral("Microphone permission request result: %1")
                                   .arg(c.answer.value_or(false) ? "true" : "false");
        // The result line is logged only when a prompt was shown; its text carries the user's
        // answer.
        EXPECT_EQ(logLines().contains(result), c.answer.has_value());
    }
}

TEST_F(PermissionServiceTest, RequestWithoutMicrophoneNeverPromptsButRefreshesItsState)
{
    microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
    PermissionService& permissions = makeService();

    QCoro::waitFor(permissions.requestPermissions(false));
    EXPECT_EQ(microphone->requests(), 0);
    // Not prompted, so the state stays unknown, and the next request's final read still picks up
    // the new status.
    EXPECT_EQ(permissions.microphoneState(), State::unknown);

    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    QCoro::waitFor(permissions.requestPermissions(false));
    EXPECT_EQ(microphone->requests(), 0);
    EXPECT_EQ(permissions.microphoneState(), State::denied);
    EXPECT_TRUE(log->contains("Requesting permissions (includeMicrophone: false)..."));
}

TEST_F(PermissionServiceTest, RepeatedRequestWithUnchangedAnswersNotifiesNobody)
{
    PermissionService& permissions = makeService();
    // With the fakes' default answers both states end up granted; the spies are attached only
    // after this first request, so only the second one is measured.
    QCoro::waitFor(permissions.requestPermissions(true));
    QSignalSpy screenChanges(&permissions, &PermissionService::screenRecordingStateChanged);
    QSignalSpy microphoneChanges(&permissions, &PermissionService::microphoneStateChanged);

    QCoro::waitFor(permissions.requestPermissions(true));

    EXPECT_EQ(screenChanges.count(), 0);
    EXPECT_EQ(microphoneChanges.count(), 0);
    EXPECT_EQ(permissions.screenRecordingState(), State::granted);
    EXPECT_EQ(permissions.microphoneState(), State::granted);
}

TEST_F(PermissionServiceTest, DestroyedWhileTheUserIsAskedIsLeftAlone)
{
    microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
    makeService();
    QCoro::Task<> request = service->requestPermissions(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return microphone->isWaitingForAnswer(); }));
    // The service is destroyed while the prompt is still pending; after the answer the request
    // task still completes, but no result line is logged for the gone service.
    service.reset();
    microphone->answer(true);
    QCoro::waitFor(std::move(request));
    EXPECT_FALSE(log->contains("Microphone permission request result: true"));
}

TEST_F(PermissionServiceTest, OpensTheSettingsOfEachPane)
{
    PermissionService& permissions = makeService();
    permissions.openScreenRecordingSettings();
    permissions.openMicrophoneSettings();
    // The panes are opened in call order, one each, through the workspace.
    EXPECT_EQ(workspace->openedPanes,
              (QList<PrivacySettingsPane>{PrivacySettingsPane::screenRecording, PrivacySettingsPane::microphone}));
}

} // namespace
