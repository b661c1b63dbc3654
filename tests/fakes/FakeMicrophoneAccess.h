#pragma once

#include "platform/devices/MicrophoneAccess.h"

#include <QObject>

namespace ravelt {

// Microphone access whose status a test sets. A request while the status is not determined
// waits until the test answers it, like a user at a prompt; otherwise it resolves to whether
// the status is authorized.
class FakeMicrophoneAccess : public MicrophoneAccess {
    Q_OBJECT
public:
    explicit FakeMicrophoneAccess(MicrophoneAuthorizationStatus status = MicrophoneAuthorizationStatus::authorized);

    void setStatus(MicrophoneAuthorizationStatus status);
    // Answers the pending request (the user's choice at the prompt); the status follows it.
    void answer(bool granted);

    int statusReads() const { return m_statusReads; }
    int requests() const { return m_requests; }
    bool isWaitingForAnswer() const { return m_waiting; }

    MicrophoneAuthorizationStatus authorizationStatus() override;
    QCoro::Task<bool> requestAccess() override;

Q_SIGNALS:
    void answered(bool granted);

private:
    MicrophoneAuthorizationStatus m_status;
    int m_statusReads = 0;
    int m_requests = 0;
    bool m_waiting = false;
};

} // namespace ravelt
