#pragma once

#include "platform/core/Error.h"
#include "platform/media/SampleBuffer.h"

#include <QString>
#include <atomic>
#include <functional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace ravelt {

// Records one PulseAudio source as interleaved 32-bit float buffers. Buffers are timestamped
// on the monotonic clock that frames use: the first from the server's latency, every later one
// by counting samples, so that the times run on without gaps or overlaps.
class PulseAudioCapture {
public:
    using Delivery = std::function<void(const SampleBuffer&)>;
    using Failure = std::function<void(const Error&)>;

    // The source name "@DEFAULT_MONITOR@" records what the default sink plays; an empty name
    // records the default source. Callbacks run on PulseAudio's thread.
    PulseAudioCapture(QString sourceName, int sampleRate, int channelCount, Delivery delivery, Failure failure);
    ~PulseAudioCapture();
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    // Blocks until the source records; throws a stream Error when it cannot.
    void start();
    void stop();

    static QString defaultMonitorName() { return QStringLiteral("@DEFAULT_MONITOR@"); }

private:
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, size_t bytes, void* self);
    void readAvailable();
    void fail(const Error& error);

    QString m_sourceName;
    AudioFormat m_format;
    Delivery m_delivery;
    Failure m_failure;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_running = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_failed{false};
    MediaTime m_firstTime;
    int64_t m_framesDelivered = 0;
};

} // namespace ravelt
