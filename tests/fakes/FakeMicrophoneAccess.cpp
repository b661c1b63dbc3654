/*
 * Implements the fake microphone prompt. requestAccess resolves at once from the stored status, or
 * suspends on the answered signal until a test calls answer().
 */
#include "FakeMicrophoneAccess.h"

#include <QCoro/QCoroSignal>

namespace ravelt {

FakeMicrophoneAccess::FakeMicrophoneAccess(MicrophoneAuthorizationStatus status)
    : m_status(status)
{
}

void FakeMicrophoneAccess::setStatus(MicrophoneAuthorizationStatus status)
{
    // Setting the same status again emits nothing, so observers hear only real changes.
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT authorizationStatusChanged();
}

void FakeMicrophoneAccess::answer(bool granted)
{
    setStatus(granted ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied);
    Q_EMIT answered(granted);
}

MicrophoneAuthorizationStatus FakeMicrophoneAccess::authorizationStatus()
{
    ++m_statusReads;
    return m_status;
}

QCoro::Task<bool> FakeMicrophoneAccess::requestAccess()
{
    ++m_requests;
    if (m_status != MicrophoneAuthorizationStatus::notDetermined)
        co_return m_status == MicrophoneAuthorizationStatus::authorized;
    m_waiting = true;
    // answer() sets the status before it emits answered, so when this resumes, authorizationStatus
    // already reports the choice.
    const bool granted = co_await qCoro(this, &FakeMicrophoneAccess::answered);
    m_waiting = false;
    co_return granted;
}

} // namespace ravelt
