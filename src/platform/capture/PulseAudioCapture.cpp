#include "platform/capture/PulseAudioCapture.h"

#include "platform/capture/StreamError.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace ravelt {

PulseAudioCapture::PulseAudioCapture(QString sourceName, int sampleRate, int channelCount, Delivery delivery,
                                     Failure failure)
    : m_sourceName(std::move(sourceName))
    , m_format{sampleRate, channelCount, AudioSampleFormat::Float32}
    , m_delivery(std::move(delivery))
    , m_failure(std::move(failure))
{
}

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

void PulseAudioCapture::contextStateChanged(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseAudioCapture*>(self)->m_mainloop, 0);
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (capture->m_running && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
        capture->fail(StreamError::make(StreamErrorCode::connectionLost, QStringLiteral("The sound source stopped.")));
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::streamReadable(pa_stream*, size_t, void* self)
{
    static_cast<PulseAudioCapture*>(self)->readAvailable();
}

void PulseAudioCapture::fail(const Error& error)
{
    if (m_stopping.load() || m_failed.exchange(true))
        return;
    if (m_failure)
        m_failure(error);
}

void PulseAudioCapture::readAvailable()
{
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(m_stream) > 0) {
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (!m_firstTime.isValid()) {
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(m_stream, &latency, &negative) != 0)
                latency = 0;
            const int64_t latencyNs = negative ? -int64_t(latency) * 1000 : int64_t(latency) * 1000;
            // In sample periods, so that every later time is exact in the same time scale.
            const MediaTime now = MediaTime::now().convertScale(1000000000);
            m_firstTime = MediaTime(now.value() - latencyNs, 1000000000).convertScale(m_format.sampleRate);
        }
        const int frames = int(bytes / size_t(m_format.bytesPerFrame()));
        // A hole in the stream is silence of its length, so later times stay right.
        QByteArray samples = data ? QByteArray(static_cast<const char*>(data), frames * m_format.bytesPerFrame())
                                  : QByteArray(frames * m_format.bytesPerFrame(), '\0');
        const MediaTime time(m_firstTime.value() + m_framesDelivered, m_format.sampleRate);
        m_framesDelivered += frames;
        pa_stream_drop(m_stream);
        if (frames > 0 && m_delivery && !m_stopping.load())
            m_delivery(SampleBuffer::audio(m_format, std::move(samples), time));
    }
}

void PulseAudioCapture::start()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop || pa_threaded_mainloop_start(m_mainloop) < 0)
        throw StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("The sound thread did not start."));
    pa_threaded_mainloop_lock(m_mainloop);
    auto failStart = [this](const QString& detail) {
        pa_threaded_mainloop_unlock(m_mainloop);
        stop();
        return StreamError::make(StreamErrorCode::failedToStart, detail);
    };
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "ravelt");
    pa_context_set_state_callback(m_context, &PulseAudioCapture::contextStateChanged, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw failStart(QStringLiteral("The sound server cannot be reached."));
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            throw failStart(QStringLiteral("The sound server cannot be reached."));
        pa_threaded_mainloop_wait(m_mainloop);
    }

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(m_format.sampleRate), uint8_t(m_format.channelCount)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, uint8_t(m_format.channelCount), PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_context, "ravelt capture", &spec, &map);
    if (!m_stream)
        throw failStart(QStringLiteral("The sound format is not supported."));
    pa_stream_set_state_callback(m_stream, &PulseAudioCapture::streamStateChanged, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioCapture::streamReadable, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = uint32_t(m_format.sampleRate / 100 * m_format.bytesPerFrame()); // 10 ms
    const QByteArray device = m_sourceName.toUtf8();
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags) < 0)
        throw failStart(QStringLiteral("The sound source cannot be recorded."));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            throw failStart(QStringLiteral("The sound source \"%1\" cannot be recorded.").arg(m_sourceName));
        pa_threaded_mainloop_wait(m_mainloop);
    }
    m_running = true;
    pa_threaded_mainloop_unlock(m_mainloop);
}

void PulseAudioCapture::stop()
{
    if (!m_mainloop)
        return;
    m_stopping.store(true);
    pa_threaded_mainloop_lock(m_mainloop);
    m_running = false;
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}

} // namespace ravelt
