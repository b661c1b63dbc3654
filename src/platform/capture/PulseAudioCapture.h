#pragma once

#include "platform/capture/AudioTimeline.h"
#include "platform/core/Logger.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pulse/def.h>

struct pa_threaded_mainloop;
struct pa_mainloop_api;
struct pa_context;
struct pa_stream;
struct pa_time_event;
struct pa_source_info;
struct pa_server_info;
struct timeval;

namespace ravelt {

// Records one PulseAudio source as interleaved 32-bit float buffers, timed on the monotonic
// clock that frames use (see AudioTimeline).
//
// Once recording, it outlives its sound server: when the server or the source goes away, it
// logs that once, delivers silence in real time, and records again as soon as the source is
// back, so that the sound tracks run on with the picture. While the server answers, it waits
// for the server to tell of a new source or a new default rather than asking again and again;
// only a server that is gone is called again, twice a second.
//
// The system sound records the default sink's monitor and nothing else: its stream stays on
// that source, which the server would otherwise move to the default input when one is plugged
// in, and follows the default sink to the monitor of another output. Any other source is a
// microphone, which never records the monitor of an output: the sound server moves a stream
// whose source goes away to its fallback, which is a monitor when no input is left, and it may
// give one for the default source too. The microphone follows a move to another input. Either
// records silence, as for a lost source, while the server offers it no source of its kind.
class PulseAudioCapture {
public:
    using Delivery = std::function<void(const SampleBuffer&)>;

    // The source name "@DEFAULT_MONITOR@" records what the default sink plays; an empty name
    // records the default source. Buffers are delivered on PulseAudio's thread.
    PulseAudioCapture(QString sourceName, int sampleRate, int channelCount, Delivery delivery);
    ~PulseAudioCapture();
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    // Connects to the source and blocks until it records; throws a stream Error when it
    // cannot. What it delivers before beginAt is dropped, so that it runs in by then.
    void open();
    // Blocks until the source first delivers, the monotonic clock passes `deadlineNs` or
    // `abandoned` is set, and logs how long that took; gives whether it delivers.
    bool waitUntilFlowing(int64_t deadlineNs, const std::atomic<bool>& abandoned);
    // Delivers what the source records from `clockNs` on, whether it is there or gone.
    void beginAt(int64_t clockNs);
    // Delivers nothing past `clockNs`, and blocks until what is delivered reaches it: the
    // sound the source still holds, for as long as it takes to hand over its next block, and
    // silence for what it does not hand over by then.
    void finishAt(int64_t clockNs);
    void stop();

    static QString defaultMonitorName() { return QStringLiteral("@DEFAULT_MONITOR@"); }

private:
    // Where the capture stands with its source. Changed on PulseAudio's thread or under its
    // lock, together with m_progressMutex, so that the capturing thread's waits may read it.
    enum class Phase {
        opening,   // open() connects and asks which source the stream records
        accepted,  // the stream records a source of its kind, which has delivered nothing yet
        recording, // ... which delivers
        changing,  // the stream moved, or follows a new default sink: which source it records
                   // is asked, and what it delivers meanwhile is dropped
        silent,    // no source of its kind: silence, until the server tells of a new source or
                   // default, or while the server is gone, until it answers again
    };

    static void contextStateChanged(pa_context* context, void* self);
    static void serverChanged(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self);
    static void defaultsTold(pa_context* context, const pa_server_info* info, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, size_t bytes, void* self);
    static void streamMoved(pa_stream* stream, void* self);
    static void sourceChecked(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void tick(pa_mainloop_api* api, pa_time_event* event, const timeval* time, void* self);
    // Asks for the context and, once it is ready, the record stream; false when that cannot
    // even be asked.
    bool connectContext();
    bool connectStream();
    // A new stream, where the server may offer a source of its kind now.
    void tryAgain();
    void dropStream();
    void disconnect();
    void setPhase(Phase phase);
    // Asks which source the stream records.
    void checkSource();
    void accept(const pa_source_info& source);
    // The server gives the stream `source`, which is not of its kind.
    void refuse(const char* source);
    // Nothing to record; `refused` is what the server offered instead, if anything.
    void becomeSilent(const char* refused);
    void tellSilent();
    void readAvailable();
    void deliver(const SampleBuffer& buffer);

    QString m_sourceName;
    // The system sound: the default sink's monitor is its only source.
    const bool m_recordsOutput;
    AudioFormat m_format;
    Delivery m_delivery;
    const Logger m_logger;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_timer = nullptr;
    // The rest is touched on PulseAudio's thread, or under its lock.
    bool m_running = false;
    Phase m_phase = Phase::opening;
    QByteArray m_refusedSource; // while silent: what the server offered instead
    QByteArray m_recordedSink;  // the system sound's: whose monitor it records
    int64_t m_nextAttemptNs = 0;
    // When the source last delivered, and the longest it went without: how long a stop waits
    // for the sound it still holds.
    int64_t m_lastDeliveryNs = 0;
    int64_t m_longestPauseNs = 0;
    AudioTimeline m_timeline;
    std::atomic<bool> m_stopping{false};
    // What has come so far, for the waits of the capturing thread.
    std::mutex m_progressMutex;
    std::condition_variable m_progressed;
    int64_t m_openedNs = 0;
    int64_t m_deliveredUntilNs = 0;
    std::atomic<int64_t> m_endNs{0}; // none while 0
};

} // namespace ravelt
