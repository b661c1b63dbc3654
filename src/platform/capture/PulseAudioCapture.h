#pragma once

#include "platform/capture/AudioTimeline.h"
#include "platform/core/Logger.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

struct pa_threaded_mainloop;
struct pa_mainloop_api;
struct pa_context;
struct pa_stream;
struct pa_time_event;
struct pa_source_info;
struct timeval;

namespace ravelt {

// Records one PulseAudio source as interleaved 32-bit float buffers, timed on the monotonic
// clock that frames use (see AudioTimeline).
//
// Once recording, it outlives its sound server: when the server or the source goes away, it
// logs that once, delivers silence in real time, and records again as soon as the source is
// back, so that the sound tracks run on with the picture.
//
// Any source other than the default sink's monitor is a microphone, which never records the
// monitor of an output: the sound server moves a stream whose source goes away to its fallback,
// which is a monitor when no input is left, and it may give one for the default source too. The
// microphone follows a move to another input; on a monitor it records silence, as for a lost
// source, until an input is there.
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
    // Delivers nothing past `clockNs`, and blocks until what is delivered reaches it, or the
    // clock passes `deadlineNs`.
    void finishAt(int64_t clockNs, int64_t deadlineNs);
    void stop();

    static QString defaultMonitorName() { return QStringLiteral("@DEFAULT_MONITOR@"); }

private:
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, size_t bytes, void* self);
    static void streamMoved(pa_stream* stream, void* self);
    static void sourceChecked(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void tick(pa_mainloop_api* api, pa_time_event* event, const timeval* time, void* self);
    // Asks for the context and, once it is ready, the record stream; false when that cannot
    // even be asked.
    bool connectContext();
    bool connectStream();
    void disconnect();
    void sourceLost();
    void recordsAgain();
    // Asks which source the stream records.
    void checkSource();
    void sourceIsInput(const char* name);
    // The stream records a monitor (named), or a source that is gone (no name).
    void refuseSource(const char* monitorName);
    void whileLost();
    void readAvailable();
    void deliver(const SampleBuffer& buffer);

    QString m_sourceName;
    const bool m_refusesMonitors;
    AudioFormat m_format;
    Delivery m_delivery;
    const Logger m_logger;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_timer = nullptr;
    // The rest is touched on PulseAudio's thread, or under its lock.
    bool m_running = false;
    bool m_lost = false;
    bool m_toldLost = false;
    int m_pendingChecks = 0; // what it delivers meanwhile is dropped
    // The stream records no input: what it delivers is dropped, and the next tick drops it.
    bool m_refused = false;
    QByteArray m_refusedMonitor;
    int64_t m_nextAttemptNs = 0;
    AudioTimeline m_timeline;
    std::atomic<bool> m_stopping{false};
    // What has come so far, for the waits of the capturing thread.
    std::mutex m_progressMutex;
    std::condition_variable m_progressed;
    int64_t m_openedNs = 0;
    bool m_flowing = false;
    bool m_noInput = false; // refused before the recording began: nothing to wait for
    int64_t m_deliveredUntilNs = 0;
    std::atomic<int64_t> m_endNs{0}; // none while 0
};

} // namespace ravelt
