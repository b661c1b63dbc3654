#include "platform/devices/MicrophoneAccess.h"

#include "platform/core/Liveness.h"
#include "platform/core/MainThread.h"
#include "platform/core/SerialQueue.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <utility>

namespace ravelt {

namespace {

// A sound server that accepts the connection but never finishes the handshake counts as not
// answering.
constexpr auto answerTimeLimit = std::chrono::seconds(3);

bool soundServerAnswers(const QString& server)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "ravelt");
    bool ready = false;
    if (context) {
        const QByteArray serverName = server.toUtf8();
        if (pa_context_connect(context, server.isEmpty() ? nullptr : serverName.constData(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
            const auto deadline = std::chrono::steady_clock::now() + answerTimeLimit;
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context);
                if (state == PA_CONTEXT_READY) {
                    ready = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state))
                    break;
                const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (remaining.count() <= 0)
                    break;
                if (pa_mainloop_prepare(loop, int(remaining.count())) < 0 || pa_mainloop_poll(loop) < 0
                    || pa_mainloop_dispatch(loop) < 0)
                    break;
            }
            pa_context_disconnect(context);
        }
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return ready;
}

class PulseAudioMicrophoneAccess final : public MicrophoneAccess {
public:
    explicit PulseAudioMicrophoneAccess(QString server)
        : m_server(std::move(server))
        , m_queue(QStringLiteral("com.quillenframer.microphoneAccess"))
    {
        askInBackground();
    }

    MicrophoneAuthorizationStatus authorizationStatus() override
    {
        // The server may have come or gone since: the next read knows.
        askInBackground();
        return m_status;
    }

    QCoro::Task<bool> requestAccess() override
    {
        // The handshake may take a moment; the main thread keeps serving events meanwhile.
        // Named first: GCC 12 destroys a lambda written inside a co_await operand twice.
        auto check = [server = m_server] { return soundServerAnswers(server); };
        const Liveness::Watch self = m_liveness.watch();
        const bool granted = co_await runOn(m_queue, std::move(check));
        if (self.isAlive())
            setStatus(granted);
        co_return granted;
    }

private:
    void askInBackground()
    {
        // A question under way may have gone out before what changed: ask once more after it.
        if (m_asking) {
            m_askAgain = true;
            return;
        }
        m_asking = true;
        m_queue.async([this, self = m_liveness.watch(), server = m_server] {
            const bool answered = soundServerAnswers(server);
            MainThread::post([this, self, answered] {
                if (!self.isAlive())
                    return;
                m_asking = false;
                setStatus(answered);
                if (std::exchange(m_askAgain, false))
                    askInBackground();
            });
        });
    }

    void setStatus(bool answered)
    {
        const auto status = answered ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
        if (status == m_status)
            return;
        m_status = status;
        Q_EMIT authorizationStatusChanged();
    }

    QString m_server;
    MicrophoneAuthorizationStatus m_status = MicrophoneAuthorizationStatus::notDetermined;
    bool m_asking = false;
    bool m_askAgain = false;
    Liveness m_liveness;
    // Declared last: its thread ends first, before what its work refers to.
    SerialQueue m_queue;
};

} // namespace

std::shared_ptr<MicrophoneAccess> MicrophoneAccess::pulseAudio(QString server)
{
    return std::make_shared<PulseAudioMicrophoneAccess>(std::move(server));
}

} // namespace ravelt
