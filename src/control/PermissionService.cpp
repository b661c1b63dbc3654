/*
 * Keeps two permission states, screen recording and microphone, each unknown, granted or denied,
 * and emits a change signal only when one actually changes. Screen access is read synchronously
 * through preflight and request. Microphone access is read from MicrophoneAccess's status, which
 * also updates in the background through its authorizationStatusChanged signal. requestPermissions
 * asks for screen access, then optionally awaits the microphone prompt, then re-reads both states
 * with checkPermissions. The settings methods only hand the matching pane to Workspace.
 */
#include "control/PermissionService.h"

#include "platform/capture/ScreenCaptureAccess.h"
#include "platform/desktop/Workspace.h"
#include "platform/devices/MicrophoneAccess.h"

#include <QPointer>

namespace ravelt {

namespace {

using PermissionState = PermissionService::PermissionState;

PermissionState fromAnswer(bool granted)
{
    return granted ? PermissionState::granted : PermissionState::denied;
}

// notDetermined maps to unknown, and so does any value the switch does not list.
PermissionState fromStatus(MicrophoneAuthorizationStatus status)
{
    switch (status) {
    case MicrophoneAuthorizationStatus::authorized:
        return PermissionState::granted;
    case MicrophoneAuthorizationStatus::denied:
        return PermissionState::denied;
    case MicrophoneAuthorizationStatus::notDetermined:
        break;
    }
    return PermissionState::unknown;
}

} // namespace

const char* toString(PermissionService::PermissionState state)
{
    switch (state) {
    case PermissionState::granted:
        return "granted";
    case PermissionState::denied:
        return "denied";
    case PermissionState::unknown:
        break;
    }
    return "unknown";
}

PermissionService::PermissionService(std::shared_ptr<ScreenCaptureAccess> screenCaptureAccess,
                                     std::shared_ptr<MicrophoneAccess> microphoneAccess,
                                     std::shared_ptr<Workspace> workspace, QObject* parent)
    : QObject(parent)
    , m_logger(QStringLiteral("PermissionService"))
    , m_screenCaptureAccess(std::move(screenCaptureAccess))
    , m_microphoneAccess(std::move(microphoneAccess))
    , m_workspace(std::move(workspace))
{
    // The sound server answers in the background; its answer may come after any check.
    connect(m_microphoneAccess.get(), &MicrophoneAccess::authorizationStatusChanged, this,
            [this] { setMicrophoneState(fromStatus(m_microphoneAccess->authorizationStatus())); });
    // The initial states are read at construction, so both properties hold real values before any
    // request.
    checkPermissions();
}

PermissionService::~PermissionService() = default;

void PermissionService::checkPermissions()
{
    setScreenRecordingState(fromAnswer(m_screenCaptureAccess->preflight()));
    setMicrophoneState(fromStatus(m_microphoneAccess->authorizationStatus()));
    m_logger.info("Permission states - Screen: %s, Microphone: %s", toString(m_screenRecordingState),
                  toString(m_microphoneState));
}

QCoro::Task<> PermissionService::requestPermissions(bool includeMicrophone)
{
    m_logger.info("Requesting permissions (includeMicrophone: %{bool}d)...", int(includeMicrophone));
    requestScreenRecordingPermission();
    if (includeMicrophone) {
        // The QPointer guards the rest: the service may be destroyed during the microphone prompt,
        // and checkPermissions would then touch freed members.
        QPointer<PermissionService> self(this);
        co_await requestMicrophonePermission();
        if (!self)
            co_return;
    }
    // Re-reading after the requests replaces the request answers with the states the system
    // reports now.
    checkPermissions();
}

void PermissionService::requestScreenRecordingPermission()
{
    const bool granted = m_screenCaptureAccess->request();
    setScreenRecordingState(fromAnswer(granted));
    m_logger.info("Screen recording permission request result: %{bool}d", int(granted));
}

QCoro::Task<> PermissionService::requestMicrophonePermission()
{
    const MicrophoneAuthorizationStatus status = m_microphoneAccess->authorizationStatus();
    // When the microphone was already answered, the recorded status is used and no prompt is
    // shown.
    if (status != MicrophoneAuthorizationStatus::notDetermined) {
        setMicrophoneState(fromStatus(status));
        co_return;
    }
    // The access object outlives this service's possible destruction during the wait.
    const std::shared_ptr<MicrophoneAccess> access = m_microphoneAccess;
    QPointer<PermissionService> self(this);
    const bool granted = co_await access->requestAccess();
    // After the await, only a service that still exists records the answer.
    if (!self)
        co_return;
    setMicrophoneState(fromAnswer(granted));
    m_logger.info("Microphone permission request result: %{bool}d", int(granted));
}

void PermissionService::openScreenRecordingSettings()
{
    m_workspace->openPrivacySettings(PrivacySettingsPane::screenRecording);
}

void PermissionService::openMicrophoneSettings()
{
    m_workspace->openPrivacySettings(PrivacySettingsPane::microphone);
}

void PermissionService::setScreenRecordingState(PermissionState state)
{
    // Equal states return early, so repeated reads emit nothing.
    if (state == m_screenRecordingState)
        return;
    m_screenRecordingState = state;
    emit screenRecordingStateChanged();
}

void PermissionService::setMicrophoneState(PermissionState state)
{
    if (state == m_microphoneState)
        return;
    m_microphoneState = state;
    emit microphoneStateChanged();
}

} // namespace ravelt
