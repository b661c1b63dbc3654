#pragma once

#include "platform/core/Logger.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

namespace ravelt {

class MicrophoneAccess;
class ScreenCaptureAccess;
class Workspace;

// Whether ravelt may record the screen and the microphone, and the way to the settings that
// decide it. The states are read when the service is created and after each request; nothing
// watches for changes in between, so access that changes meanwhile shows after the next
// request. The sound server's answer to a read comes in the background, a moment later.
//
// Bound to the main thread.
class PermissionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(PermissionState screenRecordingState READ screenRecordingState NOTIFY screenRecordingStateChanged)
    Q_PROPERTY(PermissionState microphoneState READ microphoneState NOTIFY microphoneStateChanged)
public:
    enum class PermissionState : quint8 { unknown, granted, denied };
    Q_ENUM(PermissionState)

    PermissionService(std::shared_ptr<ScreenCaptureAccess> screenCaptureAccess,
                      std::shared_ptr<MicrophoneAccess> microphoneAccess, std::shared_ptr<Workspace> workspace,
                      QObject* parent = nullptr);
    ~PermissionService() override;

    PermissionState screenRecordingState() const { return m_screenRecordingState; }
    PermissionState microphoneState() const { return m_microphoneState; }

    // Asks for screen recording and, when includeMicrophone, for the microphone, then reads
    // both states again. Never fails.
    QCoro::Task<> requestPermissions(bool includeMicrophone);

    void openScreenRecordingSettings();
    void openMicrophoneSettings();

Q_SIGNALS:
    void screenRecordingStateChanged();
    void microphoneStateChanged();

private:
    void checkPermissions();
    void requestScreenRecordingPermission();
    QCoro::Task<> requestMicrophonePermission();
    void setScreenRecordingState(PermissionState state);
    void setMicrophoneState(PermissionState state);

    PermissionState m_screenRecordingState = PermissionState::unknown;
    PermissionState m_microphoneState = PermissionState::unknown;
    Logger m_logger;
    std::shared_ptr<ScreenCaptureAccess> m_screenCaptureAccess;
    std::shared_ptr<MicrophoneAccess> m_microphoneAccess;
    std::shared_ptr<Workspace> m_workspace;
};

// The case name: "unknown", "granted", "denied".
const char* toString(PermissionService::PermissionState state);

} // namespace ravelt
