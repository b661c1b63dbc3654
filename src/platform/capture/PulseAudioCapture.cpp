#include "platform/capture/PulseAudioCapture.h"

#include "platform/capture/StreamError.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ravelt {

namespace {

// While the source is gone: how often silence is delivered, and how often a server that is
// gone is called again.
constexpr pa_usec_t kSilenceIntervalUs = 20000;
constexpr int64_t kReconnectIntervalNs = 500000000;
// How long a stop waits for the sound the source still holds: at least this, and up to the
// longest the source went without delivering, within the limit.
constexpr int64_t kTailWaitNs = 300000000;
constexpr int64_t kTailLimitNs = 3000000000;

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
    , m_recordsOutput(m_sourceName == defaultMonitorName())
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

void PulseAudioCapture::setPhase(Phase phase)
{
    {
        std::lock_guard lock(m_progressMutex);
        m_phase = phase;
    }
    m_progressed.notify_all();
}

void PulseAudioCapture::contextStateChanged(pa_context* context, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(context, &PulseAudioCapture::serverChanged, capture);
        if (pa_operation* operation = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr))
            pa_operation_unref(operation);
        // While opening, open() asks for the stream itself.
        if (capture->m_phase != Phase::opening)
            capture->tryAgain();
    } else if (!PA_CONTEXT_IS_GOOD(state) && capture->m_phase != Phase::opening) {
        capture->disconnect();
        capture->becomeSilent(nullptr);
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::serverChanged(pa_context* context, pa_subscription_event_type_t event, uint32_t, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && capture->m_recordsOutput) {
        // The default sink may have changed.
        if (pa_operation* operation = pa_context_get_server_info(context, &PulseAudioCapture::defaultsTold, capture))
            pa_operation_unref(operation);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER
               || (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
        if (capture->m_phase == Phase::silent)
            capture->tryAgain();
    }
}

void PulseAudioCapture::defaultsTold(pa_context*, const pa_server_info* info, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    if (!info || !info->default_sink_name)
        return; // no output at all: its monitor goes with it, and the stream with that
    switch (capture->m_phase) {
    case Phase::silent:
        capture->tryAgain();
        break;
    case Phase::accepted:
    case Phase::recording:
        if (capture->m_recordedSink != info->default_sink_name) {
            capture->dropStream();
            capture->setPhase(Phase::changing);
            if (!capture->connectStream()) {
                capture->dropStream();
                capture->becomeSilent(nullptr);
            }
        }
        break;
    default:
        break; // its check follows
    }
}

void PulseAudioCapture::tryAgain()
{
    if (m_stream || !m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return; // a try under way, or the server is not there to ask
    if (!connectStream())
        dropStream();
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        capture->checkSource();
    } else if (!PA_STREAM_IS_GOOD(state) && capture->m_phase != Phase::opening) {
        // Killed, or its source is gone with nothing to move it to: a stream that recorded is
        // asked for once more at once, a new one only when the server tells of a change.
        const bool recorded = capture->m_phase != Phase::silent;
        capture->dropStream();
        capture->becomeSilent(nullptr);
        if (recorded)
            capture->tryAgain();
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::streamMoved(pa_stream*, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    if (capture->m_phase == Phase::accepted || capture->m_phase == Phase::recording)
        capture->setPhase(Phase::changing);
    capture->checkSource();
}

void PulseAudioCapture::checkSource()
{
    // A failure here is the context's, which its state change reports.
    if (pa_operation* operation = pa_context_get_source_info_by_index(
            m_context, pa_stream_get_device_index(m_stream), &PulseAudioCapture::sourceChecked, this))
        pa_operation_unref(operation);
}

void PulseAudioCapture::sourceChecked(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    // Called with the source, then once more with the end of the list. Only an answer about
    // where the stream is now counts: it may have moved again, or gone, since it was asked.
    if (eol != 0 || !info || !capture->m_stream || info->index != pa_stream_get_device_index(capture->m_stream))
        return;
    const bool isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    if (isMonitor == capture->m_recordsOutput)
        capture->accept(*info);
    else
        capture->refuse(info->name);
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseAudioCapture::accept(const pa_source_info& source)
{
    const Phase was = m_phase;
    if (was == Phase::accepted || was == Phase::recording)
        return;
    if (m_recordsOutput) {
        m_recordedSink = source.monitor_of_sink_name;
        // The default sink may have changed again since the stream was asked for.
        if (pa_operation* operation = pa_context_get_server_info(m_context, &PulseAudioCapture::defaultsTold, this))
            pa_operation_unref(operation);
    }
    m_refusedSource.clear();
    // Where the new source lies on the clock is found anew, and the gap is silence.
    m_timeline.restart();
    m_lastDeliveryNs = 0;
    setPhase(Phase::accepted);
    if (!m_running)
        return;
    if (was == Phase::silent)
        m_logger.info("The sound source \"%s\" records again", qUtf8Printable(m_sourceName));
    else if (m_recordsOutput)
        m_logger.info("The default output changed; the system sound records \"%s\" now", source.name);
    else
        m_logger.info("The sound source \"%s\" went away; its track records \"%s\" now",
                      qUtf8Printable(m_sourceName), source.name);
}

void PulseAudioCapture::refuse(const char* source)
{
    dropStream();
    becomeSilent(source);
}

void PulseAudioCapture::becomeSilent(const char* refused)
{
    if (m_phase == Phase::silent)
        return;
    m_refusedSource = refused;
    setPhase(Phase::silent);
    if (m_running) {
        tellSilent();
        timerIn(pa_threaded_mainloop_get_api(m_mainloop), m_timer, 0);
    }
}

void PulseAudioCapture::tellSilent()
{
    const QByteArray name = m_sourceName.isEmpty() ? QByteArrayLiteral("default input") : m_sourceName.toUtf8();
    if (m_refusedSource.isEmpty())
        m_logger.error("The sound source \"%s\" was lost; its track records silence until it is back", name.constData());
    else if (m_recordsOutput)
        m_logger.error("The sound server gives the system sound \"%s\", which is no output's monitor; its track "
                       "records silence until an output is there",
                       m_refusedSource.constData());
    else
        m_logger.error("No input is left for the microphone \"%s\": the sound server gives it \"%s\", which is "
                       "what an output plays; its track records silence until an input is there",
                       name.constData(), m_refusedSource.constData());
}

void PulseAudioCapture::streamReadable(pa_stream*, size_t, void* self)
{
    static_cast<PulseAudioCapture*>(self)->readAvailable();
}

void PulseAudioCapture::tick(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* self)
{
    auto* capture = static_cast<PulseAudioCapture*>(self);
    if (!capture->m_running || capture->m_phase != Phase::silent)
        return;
    const int64_t now = nowNanoseconds();
    capture->deliver(capture->m_timeline.silenceUntil(now));
    if (!capture->m_context && now >= capture->m_nextAttemptNs) {
        capture->m_nextAttemptNs = now + kReconnectIntervalNs;
        if (!capture->connectContext())
            capture->disconnect();
    }
    timerIn(api, timer, kSilenceIntervalUs);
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
    // The system sound's stream is never moved: the server would take it to the default input
    // when one is plugged in, as it does with every stream on the default source before it.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (m_recordsOutput ? PA_STREAM_DONT_MOVE : 0));
    return pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags) >= 0;
}

void PulseAudioCapture::dropStream()
{
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseAudioCapture::disconnect()
{
    dropStream();
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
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
        const int64_t now = nowNanoseconds();
        const int64_t captured = now - int64_t(pa_bytes_to_usec(queued, spec)) * 1000;
        const qsizetype size = qsizetype(bytes / size_t(m_format.bytesPerFrame())) * m_format.bytesPerFrame();
        // A hole in the stream is silence of its length.
        const QByteArray samples = data ? QByteArray(static_cast<const char*>(data), size) : QByteArray(size, '\0');
        pa_stream_drop(m_stream);
        if (m_phase == Phase::accepted)
            setPhase(Phase::recording);
        else if (m_phase != Phase::recording)
            continue;
        if (m_lastDeliveryNs > 0)
            m_longestPauseNs = std::max(m_longestPauseNs, now - m_lastDeliveryNs);
        m_lastDeliveryNs = now;
        // Before the recording begins, what comes is placed but not delivered: the first
        // deliveries tell where the source lies, so that the timeline knows it by then.
        const SampleBuffer placed = m_timeline.place(samples, captured);
        if (m_running)
            deliver(placed);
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
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    m_timer = api->time_new(api, nullptr, &PulseAudioCapture::tick, this);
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
    // Until its source is known to be of its kind, or refused.
    while (m_phase == Phase::opening) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            throw failStart(QStringLiteral("The sound server cannot be reached."));
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            throw failStart(QStringLiteral("The sound source \"%1\" cannot be recorded.").arg(m_sourceName));
        pa_threaded_mainloop_wait(m_mainloop);
    }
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
            if (m_progressed.wait_until(lock, until, [this] {
                    return m_phase == Phase::recording || m_phase == Phase::silent || m_stopping.load();
                }))
                break;
        }
        flowing = m_phase == Phase::recording;
        // Nothing of its kind to record: why is told as the recording begins.
        if (m_phase == Phase::silent)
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
    // Gone, or nothing of its kind, since it was opened: the track records silence until it
    // is back.
    if (m_phase == Phase::silent) {
        tellSilent();
        timerIn(pa_threaded_mainloop_get_api(m_mainloop), m_timer, 0);
    }
    pa_threaded_mainloop_unlock(m_mainloop);
}

void PulseAudioCapture::finishAt(int64_t clockNs)
{
    m_endNs.store(clockNs);
    pa_threaded_mainloop_lock(m_mainloop);
    const int64_t now = nowNanoseconds();
    int64_t deadline = now + kTailWaitNs;
    // A source that hands over its sound in large blocks holds the end of it until its next.
    if (m_phase == Phase::recording)
        deadline = std::clamp(m_lastDeliveryNs + m_longestPauseNs + kTailWaitNs, deadline, now + kTailLimitNs);
    pa_threaded_mainloop_unlock(m_mainloop);
    {
        std::unique_lock lock(m_progressMutex);
        m_progressed.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)),
                                [&] { return m_deliveredUntilNs >= clockNs || m_stopping.load(); });
    }
    // What it has not handed over by then is silence, so that the track lasts as long as the
    // picture.
    pa_threaded_mainloop_lock(m_mainloop);
    deliver(m_timeline.silenceUntil(clockNs));
    pa_threaded_mainloop_unlock(m_mainloop);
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
