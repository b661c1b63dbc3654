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

#include <chrono>

namespace ravelt {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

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

} // namespace

X11CaptureStream::X11CaptureStream(ContentFilterRef filter, StreamConfiguration configuration, StreamDelegate* delegate,
                                   std::shared_ptr<PresenterOverlaySource> presenterOverlay)
    : m_filter(std::move(filter))
    , m_configuration(std::move(configuration))
    , m_delegate(delegate)
    , m_presenterOverlay(std::move(presenterOverlay))
{
}

X11CaptureStream::~X11CaptureStream()
{
    m_stoppedByCaller.store(true);
    m_control.sync([this] { stopNow(); });
    m_control.sync([] {}); // a failure report the video thread posted meanwhile
}

void X11CaptureStream::addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue)
{
    std::lock_guard lock(m_mutex);
    if (m_outputs.count(type))
        throw StreamError::make(StreamErrorCode::outputAlreadyAdded);
    m_outputs[type] = {output, queue};
}

ContentFilterRef X11CaptureStream::contentFilter() const
{
    std::lock_guard lock(m_mutex);
    return m_filter;
}

QCoro::Task<> X11CaptureStream::startCapture()
{
    if (m_running.load())
        throw StreamError::make(StreamErrorCode::alreadyRunning);
    co_await runOn(m_control, [this] {
        const QString refusal = X11ScreenCaptureAccess::refusalReason();
        if (!refusal.isEmpty())
            throw StreamError::make(StreamErrorCode::userDeclined, refusal);
        startNow();
    });
}

QCoro::Task<> X11CaptureStream::stopCapture()
{
    m_stoppedByCaller.store(true);
    co_await runOn(m_control, [this] { stopNow(); });
}

QCoro::Task<> X11CaptureStream::updateContentFilter(ContentFilterRef filter)
{
    if (!filter)
        throw StreamError::make(StreamErrorCode::invalidParameter, QStringLiteral("No content filter."));
    if (!m_running.load()) {
        std::lock_guard lock(m_mutex);
        m_filter = std::move(filter);
        co_return;
    }
    std::future<void> applied;
    {
        std::lock_guard lock(m_mutex);
        m_filterApplied = std::promise<void>();
        applied = m_filterApplied.get_future();
        m_pendingFilter = std::move(filter);
    }
    m_wake.notify_all();
    co_await runOn(m_control, [this, &applied] {
        while (applied.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout)
            if (!m_videoAlive.load())
                throw StreamError::make(StreamErrorCode::notRunning);
        applied.get();
    });
}

std::unique_ptr<PulseAudioCapture> X11CaptureStream::makeAudio(StreamOutputType type, const QString& source)
{
    auto capture = std::make_unique<PulseAudioCapture>(
        source, m_configuration.sampleRate, m_configuration.channelCount,
        [this, type](const SampleBuffer& buffer) { deliver(type, buffer); });
    capture->start();
    return capture;
}

void X11CaptureStream::startNow()
{
    if (m_running.load())
        throw StreamError::make(StreamErrorCode::alreadyRunning);
    m_stopRequested = false;
    m_stopReported.store(false);
    m_stoppedByCaller.store(false);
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
            m_audio = makeAudio(StreamOutputType::audio, PulseAudioCapture::defaultMonitorName());
        if (wantsMicrophone)
            m_microphone = makeAudio(StreamOutputType::microphone, m_configuration.microphoneCaptureDeviceID.value_or(QString()));
    } catch (...) {
        stopNow();
        throw;
    }
    m_running.store(true);
}

void X11CaptureStream::stopNow()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_videoThread.joinable())
        m_videoThread.join();
    m_audio.reset();
    m_microphone.reset();
    m_running.store(false);
    // Samples already queued reach their outputs before the stream is gone.
    std::map<StreamOutputType, Output> outputs;
    {
        std::lock_guard lock(m_mutex);
        outputs = m_outputs;
    }
    for (const auto& [type, output] : outputs)
        if (output.queue && !output.queue->isCurrent())
            output.queue->sync([] {});
}

void X11CaptureStream::stopWithError(const Error& error)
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
    if (m_delegate)
        m_delegate->streamDidStopWithError(*this, error);
}

void X11CaptureStream::deliver(StreamOutputType type, const SampleBuffer& buffer)
{
    Output target{nullptr, nullptr};
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_outputs.find(type);
        if (found == m_outputs.end())
            return;
        target = found->second;
    }
    if (!target.queue) {
        target.output->streamDidOutputSampleBuffer(*this, buffer, type);
        return;
    }
    target.queue->async([this, target, buffer, type] { target.output->streamDidOutputSampleBuffer(*this, buffer, type); });
}

void X11CaptureStream::videoLoop(std::promise<void> started)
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
    int64_t tick = MediaTime::now().convertScale(int32_t(kNanosecondsPerSecond)).value();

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

            const int64_t now = MediaTime::now().convertScale(int32_t(kNanosecondsPerSecond)).value();
            const MediaTime time(tick, int32_t(kNanosecondsPerSecond));
            // The next tick on the grid; ticks that were missed are skipped, not crowded in.
            tick += interval;
            if (tick <= now)
                tick += (now - tick) / interval * interval + interval;

            bool changed = grabber->processEvents() || pendingChange;
            const std::shared_ptr<PresenterOverlaySource> overlaySource = overlayWanted ? m_presenterOverlay : nullptr;
            const bool overlayRunning = overlaySource && overlaySource->isRunning();
            if (overlayRunning != overlayActive) {
                overlayActive = overlayRunning;
                if (m_delegate) {
                    if (overlayActive)
                        m_delegate->outputVideoEffectDidStart(*this);
                    else
                        m_delegate->outputVideoEffectDidStop(*this);
                }
                changed = true;
            }
            PixelBufferRef camera = overlayActive ? overlaySource->latestFrame() : nullptr;
            if (camera && camera.get() != lastCameraFrame)
                changed = true;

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
    if (overlayActive && m_delegate)
        m_delegate->outputVideoEffectDidStop(*this);
    m_videoAlive.store(false);
}

} // namespace ravelt
