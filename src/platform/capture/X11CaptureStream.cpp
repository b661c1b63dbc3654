#include "platform/capture/X11CaptureStream.h"

#include "platform/capture/FrameConverter.h"
#include "platform/capture/PresenterOverlayPainter.h"
#include "platform/capture/PresenterOverlaySource.h"
#include "platform/media/PictureSize.h"
#include "platform/capture/PulseAudioCapture.h"
#include "platform/capture/StreamError.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelt {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// How long a start waits for the sound sources to deliver. A sound server whose device runs
// with long fragments hands a newly connected stream its first sound only after the
// fragment under way, up to two seconds.
constexpr int64_t kSoundFlowLimitNs = 3 * kNanosecondsPerSecond;

int64_t nowNanoseconds()
{
    return MediaTime::now().convertScale(int32_t(kNanosecondsPerSecond)).value();
}

int64_t frameIntervalNs(const MediaTime& minimum)
{
    const int64_t fastest = (kNanosecondsPerSecond + 119) / 120;
    if (!minimum.isValid() || minimum.value() <= 0)
        return kNanosecondsPerSecond / 60;
    // Rounded up, so that whole nanoseconds never make two frames closer than the interval.
    const int64_t ns = (minimum.value() * kNanosecondsPerSecond + minimum.timescale() - 1) / minimum.timescale();
    return std::max(fastest, ns);
}

int conversionThreads()
{
    return int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

// Reads the picture once and converts it into every buffer of the pool, so that shared memory,
// the buffers' pages and the conversion threads are set up before the first frame: on a busy
// machine, doing that in the first frames made them take far longer than their interval.
void warmUp(X11FrameGrabber& grabber, FrameConverter& converter, PixelBufferPool& pool)
{
    if (!grabber.hasContent())
        return;
    const GrabbedImage image = grabber.grab();
    std::vector<PixelBufferRef> buffers;
    while (PixelBufferRef buffer = pool.acquire()) {
        converter.convert(image, *buffer);
        buffers.push_back(std::move(buffer));
    }
}

// Streams that are gone finish stopping here, one after another, and the queue's end at exit
// waits for the last of them.
SerialQueue& retirement()
{
    static SerialQueue queue(QStringLiteral("com.quillenframer.captureStream.retirement"));
    return queue;
}

} // namespace

class X11CaptureStream::Core : public std::enable_shared_from_this<Core> {
public:
    Core(CaptureStream& owner, ContentFilterRef filter, StreamConfiguration configuration, StreamDelegate* delegate,
         std::shared_ptr<PresenterOverlaySource> presenterOverlay)
        : m_filter(std::move(filter))
        , m_configuration(std::move(configuration))
        , m_owner(&owner)
        , m_delegate(delegate)
        , m_presenterOverlay(std::move(presenterOverlay))
    {
    }

    struct Output {
        StreamOutput* output;
        SerialQueue* queue;
    };
    void startNow();
    void stopNow();
    // The stream is gone: no callback starts after this returns, and the threads are told to end.
    void detach();
    // Joins the threads of a detached core.
    void retire();
    ContentFilterRef contentFilter() const;
    void videoLoop(std::promise<void> started);
    void deliver(StreamOutputType type, const SampleBuffer& buffer);
    void handOver(StreamOutput* output, const SampleBuffer& buffer, StreamOutputType type);
    void tellDelegate(const std::function<void(StreamDelegate&, CaptureStream&)>& call);
    void stopWithError(const Error& error);
    std::unique_ptr<PulseAudioCapture> openAudio(StreamOutputType type, const QString& source);
    // Starts the picture and the sound together, once every sound source delivers and the
    // picture is ready.
    void beginTogether();
    // Lets the sound run on to the end of the last picture before it stops.
    void finishSound();

    mutable std::mutex m_mutex;
    // Held while the delegate is called, so that detaching waits for a call under way.
    std::mutex m_delegateCall;
    ContentFilterRef m_filter;
    ContentFilterRef m_pendingFilter;
    std::promise<void> m_filterApplied;
    const StreamConfiguration m_configuration;
    CaptureStream* m_owner; // none once the stream is destroyed
    StreamDelegate* m_delegate;
    const std::shared_ptr<PresenterOverlaySource> m_presenterOverlay;
    std::map<StreamOutputType, Output> m_outputs;

    SerialQueue m_control{QStringLiteral("com.quillenframer.captureStream")};
    std::thread m_videoThread;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    // The video thread has done its first-use work; it may take frames from now on.
    bool m_pictureReady = false;
    // When the video loop takes its first frame; none until the sound flows too.
    std::optional<int64_t> m_beginNs;
    std::atomic<int64_t> m_pictureEndNs{0};
    std::atomic<bool> m_stoppedByCaller{false}; // a stop or the destructor: errors after it go unreported
    std::atomic<bool> m_videoAlive{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopReported{false};
    std::unique_ptr<PulseAudioCapture> m_audio;
    std::unique_ptr<PulseAudioCapture> m_microphone;
};

X11CaptureStream::X11CaptureStream(ContentFilterRef filter, StreamConfiguration configuration, StreamDelegate* delegate,
                                   std::shared_ptr<PresenterOverlaySource> presenterOverlay)
    : m_core(std::make_shared<Core>(*this, std::move(filter), std::move(configuration), delegate,
                                    std::move(presenterOverlay)))
{
}

X11CaptureStream::~X11CaptureStream()
{
    m_core->detach();
    retirement().async([core = std::move(m_core)] { core->retire(); });
}

void X11CaptureStream::addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue)
{
    std::lock_guard lock(m_core->m_mutex);
    if (m_core->m_outputs.count(type))
        throw StreamError::make(StreamErrorCode::outputAlreadyAdded);
    m_core->m_outputs[type] = {output, queue};
}

ContentFilterRef X11CaptureStream::contentFilter() const
{
    return m_core->contentFilter();
}

const StreamConfiguration& X11CaptureStream::configuration() const
{
    return m_core->m_configuration;
}

// The work below runs on the core's control queue and may outlive the stream: a destroyed
// stream's core is retired behind it on that queue, so a plain pointer to the core stays valid.
QCoro::Task<> X11CaptureStream::startCapture()
{
    Core* const core = m_core.get();
    if (core->m_running.load())
        throw StreamError::make(StreamErrorCode::alreadyRunning);
    // Here rather than on the control queue, so that a stop called from now on is never undone.
    core->m_stoppedByCaller.store(false);
    co_await runOn(core->m_control, [core] {
        const QString refusal = X11ScreenCaptureAccess::refusalReason();
        if (!refusal.isEmpty())
            throw StreamError::make(StreamErrorCode::userDeclined, refusal);
        core->startNow();
    });
}

QCoro::Task<> X11CaptureStream::stopCapture()
{
    Core* const core = m_core.get();
    core->m_stoppedByCaller.store(true);
    co_await runOn(core->m_control, [core] { core->stopNow(); });
}

QCoro::Task<> X11CaptureStream::updateContentFilter(ContentFilterRef filter)
{
    if (!filter)
        throw StreamError::make(StreamErrorCode::invalidParameter, QStringLiteral("No content filter."));
    Core* const core = m_core.get();
    if (!core->m_running.load()) {
        std::lock_guard lock(core->m_mutex);
        core->m_filter = std::move(filter);
        co_return;
    }
    std::future<void> applied;
    {
        std::lock_guard lock(core->m_mutex);
        core->m_filterApplied = std::promise<void>();
        applied = core->m_filterApplied.get_future();
        core->m_pendingFilter = std::move(filter);
    }
    core->m_wake.notify_all();
    co_await runOn(core->m_control, [core, &applied] {
        while (applied.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout)
            if (!core->m_videoAlive.load())
                throw StreamError::make(StreamErrorCode::notRunning);
        applied.get();
    });
}

ContentFilterRef X11CaptureStream::Core::contentFilter() const
{
    std::lock_guard lock(m_mutex);
    return m_filter;
}

std::unique_ptr<PulseAudioCapture> X11CaptureStream::Core::openAudio(StreamOutputType type, const QString& source)
{
    auto capture = std::make_unique<PulseAudioCapture>(
        source, m_configuration.sampleRate, m_configuration.channelCount,
        [this, type](const SampleBuffer& buffer) { deliver(type, buffer); });
    capture->open();
    return capture;
}

void X11CaptureStream::Core::beginTogether()
{
    const int64_t deadline = nowNanoseconds() + kSoundFlowLimitNs;
    // A stop or the stream's end meanwhile abandons the wait; the stop that follows ends it all.
    for (PulseAudioCapture* capture : {m_audio.get(), m_microphone.get()})
        if (capture)
            capture->waitUntilFlowing(deadline, m_stoppedByCaller);
    {
        std::unique_lock lock(m_mutex);
        while (!m_pictureReady && m_videoAlive.load() && !m_stoppedByCaller.load())
            m_wake.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (m_stoppedByCaller.load())
        return;
    const int64_t begin = nowNanoseconds();
    for (PulseAudioCapture* capture : {m_audio.get(), m_microphone.get()})
        if (capture)
            capture->beginAt(begin);
    {
        std::lock_guard lock(m_mutex);
        m_beginNs = begin;
    }
    m_wake.notify_all();
}

void X11CaptureStream::Core::finishSound()
{
    const int64_t pictureEnd = m_pictureEndNs.load();
    for (PulseAudioCapture* capture : {m_audio.get(), m_microphone.get()})
        if (capture && pictureEnd > 0)
            capture->finishAt(pictureEnd);
    m_audio.reset();
    m_microphone.reset();
}

void X11CaptureStream::Core::startNow()
{
    if (m_running.load())
        throw StreamError::make(StreamErrorCode::alreadyRunning);
    {
        std::lock_guard lock(m_mutex);
        if (!m_owner || m_stoppedByCaller.load())
            return; // destroyed or stopped before its start came to run
        m_stopRequested = false;
        m_pictureReady = false;
        m_beginNs.reset();
    }
    m_pictureEndNs.store(0);
    m_stopReported.store(false);
    m_videoAlive.store(true);
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    m_videoThread = std::thread([this, promise = std::move(started)]() mutable { videoLoop(std::move(promise)); });
    try {
        ready.get();
        bool wantsAudio, wantsMicrophone;
        {
            std::lock_guard lock(m_mutex);
            wantsAudio = m_configuration.capturesAudio && m_outputs.count(StreamOutputType::audio);
            wantsMicrophone = m_configuration.captureMicrophone && m_outputs.count(StreamOutputType::microphone);
        }
        if (wantsAudio)
            m_audio = openAudio(StreamOutputType::audio, PulseAudioCapture::defaultMonitorName());
        if (wantsMicrophone)
            m_microphone = openAudio(StreamOutputType::microphone, m_configuration.microphoneCaptureDeviceID.value_or(QString()));
        beginTogether();
    } catch (...) {
        stopNow();
        throw;
    }
    m_running.store(true);
}

void X11CaptureStream::Core::stopNow()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_videoThread.joinable())
        m_videoThread.join();
    finishSound();
    m_running.store(false);
    // Samples already queued reach their outputs before the stop completes. The queues are
    // not touched after the lock: once the stream is gone, its owner may destroy them, and
    // a queue runs what it holds before it goes.
    std::vector<std::future<void>> drained;
    {
        std::lock_guard lock(m_mutex);
        if (m_owner) {
            for (const auto& [type, output] : m_outputs) {
                if (!output.queue || output.queue->isCurrent())
                    continue;
                auto done = std::make_shared<std::promise<void>>();
                drained.push_back(done->get_future());
                output.queue->async([done] { done->set_value(); });
            }
        }
    }
    for (std::future<void>& queue : drained)
        queue.wait();
}

void X11CaptureStream::Core::detach()
{
    m_stoppedByCaller.store(true);
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // The delegate may go as soon as the stream has: a call to it under way ends first.
    const std::lock_guard waited(m_delegateCall);
}

void X11CaptureStream::Core::retire()
{
    m_control.sync([this] { stopNow(); });
    m_control.sync([] {}); // a failure report the video thread posted meanwhile
}

void X11CaptureStream::Core::stopWithError(const Error& error)
{
    if (m_stoppedByCaller.load() || m_stopReported.exchange(true))
        return;
    Logger("CaptureStream").error("Capture stream stopped: %s", qUtf8Printable(error.localizedDescription()));
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // The video thread may be the one reporting; it ends by itself after this.
    if (m_videoThread.joinable() && m_videoThread.get_id() != std::this_thread::get_id()) {
        m_videoThread.join();
        m_audio.reset();
        m_microphone.reset();
        m_running.store(false);
    }
    tellDelegate([&error](StreamDelegate& delegate, CaptureStream& stream) {
        delegate.streamDidStopWithError(stream, error);
    });
}

void X11CaptureStream::Core::tellDelegate(const std::function<void(StreamDelegate&, CaptureStream&)>& call)
{
    const std::lock_guard calling(m_delegateCall);
    CaptureStream* stream;
    StreamDelegate* delegate;
    {
        std::lock_guard lock(m_mutex);
        stream = m_owner;
        delegate = m_delegate;
    }
    if (stream && delegate)
        call(*delegate, *stream);
}

void X11CaptureStream::Core::deliver(StreamOutputType type, const SampleBuffer& buffer)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_outputs.find(type);
    if (!m_owner || found == m_outputs.end())
        return;
    const Output target = found->second;
    if (target.queue) {
        // Queued under the lock, so that no queue is used once the stream is gone.
        target.queue->async([core = shared_from_this(), target, buffer, type] {
            core->handOver(target.output, buffer, type);
        });
        return;
    }
    CaptureStream& stream = *m_owner;
    lock.unlock();
    target.output->streamDidOutputSampleBuffer(stream, buffer, type);
}

void X11CaptureStream::Core::handOver(StreamOutput* output, const SampleBuffer& buffer, StreamOutputType type)
{
    CaptureStream* stream;
    {
        std::lock_guard lock(m_mutex);
        stream = m_owner;
    }
    if (stream)
        output->streamDidOutputSampleBuffer(*stream, buffer, type);
}

void X11CaptureStream::Core::videoLoop(std::promise<void> started)
{
    std::unique_ptr<XcbConnection> connection;
    std::unique_ptr<X11FrameGrabber> grabber;
    std::unique_ptr<FrameConverter> converter;
    std::unique_ptr<PixelBufferPool> pool;
    try {
        connection = std::make_unique<XcbConnection>();
        grabber = std::make_unique<X11FrameGrabber>(*connection, contentFilter(), m_configuration.sourceRect,
                                                    m_configuration.showsCursor);
        const bool natural = m_configuration.width <= 0 || m_configuration.height <= 0;
        const int width = std::min(natural ? grabber->contentWidth() : m_configuration.width, kMaximumPictureSide);
        const int height = std::min(natural ? grabber->contentHeight() : m_configuration.height, kMaximumPictureSide);
        converter = std::make_unique<FrameConverter>(m_configuration.pixelFormat, m_configuration.producesHDR(),
                                                     width * height >= 1280 * 720 ? conversionThreads() : 1);
        pool = std::make_unique<PixelBufferPool>(m_configuration.pixelFormat, width, height, 6);
        started.set_value();
    } catch (...) {
        m_videoAlive.store(false);
        started.set_exception(std::current_exception());
        return;
    }

    const int64_t interval = frameIntervalNs(m_configuration.minimumFrameInterval);
    const MediaTime duration(interval, int32_t(kNanosecondsPerSecond));
    const bool overlayWanted = m_configuration.presenterOverlayPrivacyAlertSetting == PresenterOverlayAlertSetting::always;
    bool overlayActive = false;
    PixelBuffer* lastCameraFrame = nullptr;
    bool pendingChange = true; // the first frame is always complete
    int64_t tick = 0;
    try {
        warmUp(*grabber, *converter, *pool);
    } catch (const Error& error) {
        m_videoAlive.store(false);
        m_control.async([this, error] { stopWithError(error); });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pictureReady = true;
    }
    m_wake.notify_all();
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopRequested || m_beginNs.has_value(); });
        tick = m_beginNs.value_or(0);
    }

    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(tick));
            m_wake.wait_until(lock, deadline, [this] { return m_stopRequested || m_pendingFilter != nullptr; });
            if (m_stopRequested)
                break;
        }
        try {
            ContentFilterRef replacement;
            {
                std::lock_guard lock(m_mutex);
                replacement = std::move(m_pendingFilter);
                m_pendingFilter = nullptr;
            }
            if (replacement) {
                try {
                    grabber.reset();
                    grabber = std::make_unique<X11FrameGrabber>(*connection, replacement, m_configuration.sourceRect,
                                                                m_configuration.showsCursor);
                    std::lock_guard lock(m_mutex);
                    m_filter = replacement;
                    m_filterApplied.set_value();
                } catch (...) {
                    std::lock_guard lock(m_mutex);
                    m_filterApplied.set_exception(std::current_exception());
                    grabber = std::make_unique<X11FrameGrabber>(*connection, m_filter, m_configuration.sourceRect,
                                                                m_configuration.showsCursor);
                }
                pendingChange = true;
                continue; // wait for the tick
            }

            bool changed = grabber->processEvents() || pendingChange;
            const std::shared_ptr<PresenterOverlaySource> overlaySource = overlayWanted ? m_presenterOverlay : nullptr;
            const bool overlayRunning = overlaySource && overlaySource->isRunning();
            if (overlayRunning != overlayActive) {
                overlayActive = overlayRunning;
                tellDelegate([active = overlayActive](StreamDelegate& delegate, CaptureStream& stream) {
                    if (active)
                        delegate.outputVideoEffectDidStart(stream);
                    else
                        delegate.outputVideoEffectDidStop(stream);
                });
                changed = true;
            }
            PixelBufferRef camera = overlayActive ? overlaySource->latestFrame() : nullptr;
            if (camera && camera.get() != lastCameraFrame)
                changed = true;

            // Stamped with the last tick on the grid before the picture is read: work that took
            // longer than a frame would otherwise give a picture of now the time of a tick long
            // past. Ticks that were missed are skipped, not crowded in.
            const int64_t now = nowNanoseconds();
            if (now - tick >= interval)
                tick += (now - tick) / interval * interval;
            const MediaTime time(tick, int32_t(kNanosecondsPerSecond));
            m_pictureEndNs.store(tick + interval);
            tick += interval;

            PixelBufferRef frame = changed && grabber->hasContent() ? pool->acquire() : nullptr;
            if (frame) {
                GrabbedImage image = grabber->grab();
                if (camera) {
                    PresenterOverlayPainter::paint(image, *camera);
                    lastCameraFrame = camera.get();
                }
                converter->convert(image, *frame);
                converter->attachColorSpace(*frame);
                pendingChange = false;
                deliver(StreamOutputType::screen,
                        SampleBuffer::video(std::move(frame), time, duration, SampleBuffer::statusAttachments(FrameStatus::Complete)));
            } else {
                // Nothing new, or the consumer still holds every buffer: try again next tick.
                pendingChange = pendingChange || changed;
                deliver(StreamOutputType::screen,
                        SampleBuffer::video(nullptr, time, duration, SampleBuffer::statusAttachments(FrameStatus::Idle)));
            }
        } catch (const Error& error) {
            m_control.async([this, error] { stopWithError(error); });
            break;
        }
    }
    if (overlayActive)
        tellDelegate([](StreamDelegate& delegate, CaptureStream& stream) { delegate.outputVideoEffectDidStop(stream); });
    m_videoAlive.store(false);
}

} // namespace ravelt
