#include "platform/capture/PulseAudioCapture.h"

#include "platform/capture/StreamError.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ravelt {

namespace {

// While the source is gone: how often silence is delivered, and how often the server is asked
// again.
constexpr pa_usec_t kSilenceIntervalUs = 20000;
constexpr int64_t kReconnectIntervalNs = 500000000;

int64_t nowNanoseconds()
{
    return MediaTime::now().convertScale(1000000000).value();
}

void timerIn(pa_mainloop_api* api, pa_time_event* timer, pa_usec_t microseconds)
{
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, microseconds);
    api->time_restart(timer, &when);
}

} // namespace

PulseAudioCapture::PulseAudioCapture(QString sourceName, int sampleRate, int channelCount, Delivery delivery)
    : m_sourceName(std::move(sourceName))
    , m_refusesMonitors(m_sourceName != defaultMonitorName())
    , m_format{sampleRate, channelCount, AudioSampleFormat::Float32}
    , m_delivery(std::move(delivery))
    , m_logger(QStringLiteral("PulseAudioCapture"))
    , m_timeline(m_format)
{
}

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

void PulseAudioCapture::contextStateChanged(pa_context* context, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (capture->m_running) {
        if (!PA_CONTEXT_IS_GOOD(state))
            capture->sourceLost();
        else if (state == PA_CONTEXT_READY && capture->m_lost && !capture->m_stream)
            capture->connectStream(); // a failure is seen by the next tick
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (capture->m_running) {
        if (!PA_STREAM_IS_GOOD(state)) {
            capture->sourceLost();
        } else if (state == PA_STREAM_READY && capture->m_lost) {
            if (capture->m_refusesMonitors)
                capture->checkSource();
            else
                capture->recordsAgain();
        }
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::streamMoved(pa_stream*, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    if (capture->m_refusesMonitors)
        capture->checkSource();
}

void PulseAudioCapture::checkSource()
{
    pa_operation* operation = pa_context_get_source_info_by_index(m_context, pa_stream_get_device_index(m_stream),
                                                                  &PulseAudioCapture::sourceChecked, this);
    if (operation) {
        ++m_pendingChecks;
        pa_operation_unref(operation);
    } else if (m_pendingChecks == 0) {
        refuseSource(nullptr);
    }
}

void PulseAudioCapture::sourceChecked(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    // Called with the source, then once more with the end of the list. The server answers in
    // order: only the answer about where the stream went last counts.
    if (eol > 0 || capture->m_pendingChecks == 0 || --capture->m_pendingChecks > 0)
        return;
    if (!info)
        capture->refuseSource(nullptr);
    else if (info->monitor_of_sink != PA_INVALID_INDEX)
        capture->refuseSource(info->name);
    else
        capture->sourceIsInput(info->name);
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::sourceIsInput(const char* name)
{
    m_refused = false;
    m_refusedMonitor.clear();
    if (!m_running)
        return;
    if (m_lost) {
        recordsAgain();
        return;
    }
    // Where the new source lies on the clock is found anew, and the gap is silence.
    m_timeline.restart();
    m_logger.info("The sound source \"%s\" went away; its track records \"%s\" now", qUtf8Printable(m_sourceName),
                  name);
}

void PulseAudioCapture::refuseSource(const char* monitorName)
{
    m_refused = true;
    m_refusedMonitor = monitorName;
    if (m_running) {
        sourceLost();
    } else {
        {
            std::lock_guard lock(m_progressMutex);
            m_noInput = true;
        }
        m_progressed.notify_all();
    }
}

void PulseAudioCapture::recordsAgain()
{
    m_lost = false;
    m_timeline.restart();
    pa_threaded_mainloop_get_api(m_mainloop)->time_restart(m_timer, nullptr);
    m_logger.info("The sound source \"%s\" records again", qUtf8Printable(m_sourceName));
}

void PulseAudioCapture::streamReadable(pa_stream*, size_t, void* self)
{
    static_cast<PulseAudioCapture*>(self)->readAvailable();
}

void PulseAudioCapture::tick(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    if (!capture->m_running || !capture->m_lost)
        return;
    capture->whileLost();
    timerIn(api, timer, kSilenceIntervalUs);
}

void PulseAudioCapture::sourceLost()
{
    if (m_lost)
        return;
    m_lost = true;
    if (m_refused && !m_refusedMonitor.isEmpty()) {
        const QByteArray name = m_sourceName.isEmpty() ? QByteArrayLiteral("default input") : m_sourceName.toUtf8();
        m_logger.error("No input is left for the microphone \"%s\": the sound server gives it \"%s\", which is "
                       "what an output plays; its track records silence until an input is there",
                       name.constData(), m_refusedMonitor.constData());
    } else if (!m_toldLost) {
        m_toldLost = true;
        m_logger.error("The sound source \"%s\" was lost; its track records silence until it is back",
                       qUtf8Printable(m_sourceName));
    }
    // The failed context and stream are dropped from the timer, outside their own callbacks.
    m_nextAttemptNs = 0;
    timerIn(pa_threaded_mainloop_get_api(m_mainloop), m_timer, 0);
}

void PulseAudioCapture::whileLost()
{
    const bool failed = (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                        || (m_stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                        || (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY && !m_stream)
                        || m_refused;
    if (failed)
        disconnect();
    const int64_t now = nowNanoseconds();
    deliver(m_timeline.silenceUntil(now));
    if (!m_context && now >= m_nextAttemptNs) {
        m_nextAttemptNs = now + kReconnectIntervalNs;
        if (!connectContext())
            disconnect();
    }
}

bool PulseAudioCapture::connectContext()
{
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "ravelt");
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, &PulseAudioCapture::contextStateChanged, this);
    return pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

bool PulseAudioCapture::connectStream()
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(m_format.sampleRate), uint8_t(m_format.channelCount)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, uint8_t(m_format.channelCount), PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_context, "ravelt capture", &spec, &map);
    if (!m_stream)
        return false;
    pa_stream_set_state_callback(m_stream, &PulseAudioCapture::streamStateChanged, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioCapture::streamReadable, this);
    pa_stream_set_moved_callback(m_stream, &PulseAudioCapture::streamMoved, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = uint32_t(m_format.sampleRate / 100 * m_format.bytesPerFrame()); // 10 ms
    const QByteArray device = m_sourceName.toUtf8();
    return pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes,
                                    PA_STREAM_ADJUST_LATENCY)
           >= 0;
}

void PulseAudioCapture::disconnect()
{
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_pendingChecks = 0;
    m_refused = false;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

void PulseAudioCapture::deliver(const SampleBuffer& buffer)
{
    if (!buffer.isValid() || !m_delivery || m_stopping.load())
        return;
    int64_t end = (buffer.presentationTime() + buffer.duration()).convertScale(1000000000).value();
    const int64_t finish = m_endNs.load();
    if (finish > 0 && end > finish) {
        // The track ends with the picture.
        const int64_t first = buffer.presentationTime().convertScale(m_format.sampleRate).value();
        const int64_t last = MediaTime(finish, 1000000000).convertScale(m_format.sampleRate).value();
        if (last > first)
            m_delivery(SampleBuffer::audio(m_format, buffer.audioData().left(qsizetype(last - first) * m_format.bytesPerFrame()),
                                           buffer.presentationTime()));
        end = finish;
    } else {
        m_delivery(buffer);
    }
    {
        std::lock_guard lock(m_progressMutex);
        m_deliveredUntilNs = end;
    }
    m_progressed.notify_all();
}

void PulseAudioCapture::readAvailable()
{
    const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
    const void* data = nullptr;
    size_t bytes = 0;
    for (;;) {
        const size_t queued = pa_stream_readable_size(m_stream);
        if (queued == 0 || queued == size_t(-1) || pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // The first sample of this chunk was captured no later than now, less all that is
        // queued from it on.
        const int64_t captured = nowNanoseconds() - int64_t(pa_bytes_to_usec(queued, spec)) * 1000;
        const qsizetype size = qsizetype(bytes / size_t(m_format.bytesPerFrame())) * m_format.bytesPerFrame();
        // A hole in the stream is silence of its length.
        const QByteArray samples = data ? QByteArray(static_cast<const char*>(data), size) : QByteArray(size, '\0');
        pa_stream_drop(m_stream);
        if (m_pendingChecks > 0 || m_refused || (m_running && m_lost))
            continue;
        if (m_running) {
            deliver(m_timeline.place(samples, captured));
        } else {
            // Not delivered, yet placed: the first deliveries tell where the source lies, so
            // that the timeline knows it by the time the recording begins.
            m_timeline.place(samples, captured);
            {
                std::lock_guard lock(m_progressMutex);
                m_flowing = true;
            }
            m_progressed.notify_all();
        }
    }
}

void PulseAudioCapture::open()
{
    m_openedNs = nowNanoseconds();
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop || pa_threaded_mainloop_start(m_mainloop) < 0)
        throw StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("The sound thread did not start."));
    pa_threaded_mainloop_lock(m_mainloop);
    auto failStart = [this](const QString& detail) {
        pa_threaded_mainloop_unlock(m_mainloop);
        stop();
        return StreamError::make(StreamErrorCode::failedToStart, detail);
    };
    if (!connectContext())
        throw failStart(QStringLiteral("The sound server cannot be reached."));
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            throw failStart(QStringLiteral("The sound server cannot be reached."));
        pa_threaded_mainloop_wait(m_mainloop);
    }
    if (!connectStream())
        throw failStart(QStringLiteral("The sound source cannot be recorded."));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            throw failStart(QStringLiteral("The sound source \"%1\" cannot be recorded.").arg(m_sourceName));
        pa_threaded_mainloop_wait(m_mainloop);
    }
    if (m_refusesMonitors) {
        checkSource();
        while (m_pendingChecks > 0) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                throw failStart(QStringLiteral("The sound source \"%1\" cannot be recorded.").arg(m_sourceName));
            pa_threaded_mainloop_wait(m_mainloop);
        }
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    m_timer = api->time_new(api, nullptr, &PulseAudioCapture::tick, this);
    pa_threaded_mainloop_unlock(m_mainloop);
}

bool PulseAudioCapture::waitUntilFlowing(int64_t deadlineNs, const std::atomic<bool>& abandoned)
{
    // Looked at every 20 ms: whoever abandons the wait does not know this capture.
    constexpr int64_t kGlanceNs = 20000000;
    bool flowing = false;
    {
        std::unique_lock lock(m_progressMutex);
        for (int64_t now = nowNanoseconds(); now < deadlineNs && !abandoned.load(); now = nowNanoseconds()) {
            const auto until = std::chrono::steady_clock::time_point(
                std::chrono::nanoseconds(std::min(deadlineNs, now + kGlanceNs)));
            if (m_progressed.wait_until(lock, until, [this] { return m_flowing || m_noInput || m_stopping.load(); }))
                break;
        }
        flowing = m_flowing;
        // Why is told as the recording begins.
        if (m_noInput && !flowing)
            return false;
    }
    if (abandoned.load())
        return flowing;
    const long long waited = (nowNanoseconds() - m_openedNs) / 1000000;
    const QByteArray name = m_sourceName.isEmpty() ? QByteArrayLiteral("default input") : m_sourceName.toUtf8();
    if (flowing)
        m_logger.info("The sound source \"%s\" delivered %lld ms after it was asked", name.constData(), waited);
    else
        m_logger.error("The sound source \"%s\" delivered nothing in %lld ms; its track begins with silence",
                       name.constData(), waited);
    return flowing;
}

void PulseAudioCapture::beginAt(int64_t clockNs)
{
    pa_threaded_mainloop_lock(m_mainloop);
    m_timeline.startAt(clockNs);
    m_running = true;
    // Gone, or no input, since it was opened: the track records silence until it is back.
    if (m_refused || !m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) || !m_stream
        || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        sourceLost();
    pa_threaded_mainloop_unlock(m_mainloop);
}

void PulseAudioCapture::finishAt(int64_t clockNs, int64_t deadlineNs)
{
    m_endNs.store(clockNs);
    std::unique_lock lock(m_progressMutex);
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
    m_progressed.wait_until(lock, deadline, [&] { return m_deliveredUntilNs >= clockNs || m_stopping.load(); });
}

void PulseAudioCapture::stop()
{
    if (!m_mainloop)
        return;
    {
        std::lock_guard lock(m_progressMutex);
        m_stopping.store(true);
    }
    m_progressed.notify_all();
    pa_threaded_mainloop_lock(m_mainloop);
    m_running = false;
    if (m_timer) {
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(m_timer);
        m_timer = nullptr;
    }
    disconnect();
    pa_threaded_mainloop_unlock(m_mainloop);
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}

} // namespace ravelt
