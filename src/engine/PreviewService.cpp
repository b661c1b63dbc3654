/*
 * Shows what a recording would capture as one QImage, taken either once through the screenshot
 * service or from a low-rate live stream whose frames are converted on the preview queue and then
 * posted to the main thread. startPreview either points a running stream at the new filter or
 * starts one through startStream. stopPreview and handleStreamStop drop the stream and clear
 * isCapturing. Every filter passes through previewed, so a preview leaves out ravelt's own windows
 * whenever the settings do. Each coroutine watches m_liveness across its waits and returns without
 * touching members if the service was destroyed in the meantime.
 */
#include "engine/PreviewService.h"

#include "engine/ContentFilterService.h"
#include "engine/SettingsStore.h"
#include "platform/capture/StreamError.h"
#include "platform/core/Screen.h"

#include <cmath>
#include <cstring>

namespace ravelt {

namespace {

// One picture of a BGRA buffer at its pixel size. The copy is opaque: captured pixels may
// carry no alpha.
QImage makePreviewImage(const PixelBufferRef& buffer)
{
    // Any format other than BGRA, or no buffer, yields a null image, which every caller treats as
    // "no new picture".
    if (!buffer || buffer->format() != PixelFormat::BGRA)
        return {};
    // Format_RGB32 keeps each pixel as the word 0xffRRGGBB. On a little-endian machine a BGRA
    // pixel read as a uint32 already has that layout, so each word copies straight across apart
    // from its top byte.
    QImage image(buffer->width(), buffer->height(), QImage::Format_RGB32);
    // A zero width or height, or a failed allocation, gives a null image.
    if (image.isNull())
        return {};
    const PixelPlane& plane = buffer->plane(0);
    for (int row = 0; row < buffer->height(); ++row) {
        // Rows are addressed by bytesPerRow rather than width × 4, so any padding at a row's end
        // is skipped. The size_t products keep the offset of a tall buffer from overflowing int.
        const auto* in = reinterpret_cast<const uint32_t*>(plane.data + size_t(row) * size_t(plane.bytesPerRow));
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(row));
        // Forcing the top byte makes every pixel opaque: for example, 0x00336699 becomes
        // 0xff336699.
        for (int x = 0; x < buffer->width(); ++x)
            out[x] = in[x] | 0xff000000u;
    }
    return image;
}

// Whether the text contains the phrase, ignoring case and diacritics.
bool containsLoosely(const QString& text, const QString& phrase)
{
    // NFD splits "é" into "e" plus a combining accent, and removing the non-spacing marks leaves
    // "e". "Usér Stopped" therefore folds to "User Stopped" and matches "user stopped"
    // case-insensitively.
    auto fold = [](const QString& s) {
        QString decomposed = s.normalized(QString::NormalizationForm_D);
        decomposed.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
        return decomposed;
    };
    return fold(text).contains(fold(phrase), Qt::CaseInsensitive);
}

// The preview is shown about previewWidth × previewHeight points large: as many pixels as that
// covers on the main screen keep it sharp on a scaled desktop.
void setPreviewSize(StreamConfiguration& configuration)
{
    // With no primary screen the factor is 1. A scale of 2 gives 640 × 400 pixels, and 1.5 gives
    // 480 × 300.
    const std::optional<Screen> main = Screen::primary();
    const double ratio = main ? main->scaleFactor : 1;
    configuration.width = int(std::lround(PreviewService::previewWidth * ratio));
    configuration.height = int(std::lround(PreviewService::previewHeight * ratio));
}

} // namespace

PreviewService::PreviewService(CaptureServices services, SettingsStore* settings, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_settings(settings)
{
}

PreviewService::~PreviewService()
{
    // The stream goes first: once it is destroyed none of its threads is in a call of the
    // service's, and the preview queue, which goes after it, runs out the frames it was handed.
    m_stream.reset();
}

void PreviewService::setPreviewImage(const QImage& image)
{
    // Comparing cache keys avoids comparing pixels. Setting a shared copy of the current image
    // emits nothing, while a different image with identical pixels still emits.
    if (image.cacheKey() == m_previewImage.cacheKey())
        return;
    m_previewImage = image;
    Q_EMIT previewImageChanged();
}

void PreviewService::setIsCapturing(bool capturing)
{
    if (capturing == m_isCapturing)
        return;
    m_isCapturing = capturing;
    Q_EMIT isCapturingChanged();
}

void PreviewService::setStream(std::shared_ptr<CaptureStream> stream)
{
    // Identity of the stream object, not its state, decides. Setting null while no stream is held
    // emits nothing.
    if (stream == m_stream)
        return;
    m_stream = std::move(stream);
    Q_EMIT streamChanged();
}

void PreviewService::setCurrentFilter(const ContentFilterRef& filter)
{
    if (filter == m_currentFilter)
        return;
    m_currentFilter = filter;
    Q_EMIT currentFilterChanged();
}

void PreviewService::setCurrentSourceRect(const std::optional<Rect>& rect)
{
    if (rect == m_currentSourceRect)
        return;
    m_currentSourceRect = rect;
    Q_EMIT currentSourceRectChanged();
}

// The live preview's settings are the preview size, BGRA so that makePreviewImage accepts every
// frame, a cursor, and no audio. A source rect is used only when one is set.
StreamConfiguration PreviewService::makeStreamConfiguration() const
{
    StreamConfiguration configuration;
    setPreviewSize(configuration);
    // A minimum interval between frames caps how often frames arrive; this keeps the preview
    // low-rate.
    configuration.minimumFrameInterval = MediaTime(1, 15);
    configuration.pixelFormat = PixelFormat::BGRA;
    configuration.capturesAudio = false;
    configuration.showsCursor = true;
    if (m_currentSourceRect)
        configuration.sourceRect = m_currentSourceRect;
    return configuration;
}

// Same size, format and cursor as the live stream, but taken once and with no frame-interval or
// audio setting. The source rect is the argument's, not currentSourceRect.
QCoro::Task<> PreviewService::captureStaticThumbnail(ContentFilterRef filter, std::optional<Rect> sourceRect)
{
    StreamConfiguration configuration;
    setPreviewSize(configuration);
    configuration.pixelFormat = PixelFormat::BGRA;
    configuration.showsCursor = true;
    if (sourceRect)
        configuration.sourceRect = sourceRect;

    // Each wait below resumes through the event loop, where the service may have gone meanwhile.
    const Liveness::Watch service = m_liveness.watch();
    // Errors are caught into failure so that the liveness check runs before anything is logged or
    // any member is touched.
    std::optional<Error> failure;
    PixelBufferRef screenshot;
    try {
        screenshot = co_await m_services.screenshots->captureImage(previewed(filter), configuration);
    } catch (const Error& error) {
        failure = error;
    }
    if (!service.isAlive())
        co_return;
    if (failure) {
        m_logger.error("Failed to capture static thumbnail: %s", qUtf8Printable(failure->localizedDescription()));
        co_return;
    }
    // A screenshot that is null or not BGRA yields a null image, and the previous previewImage
    // stays.
    const QImage image = makePreviewImage(screenshot);
    if (image.isNull())
        co_return;
    setPreviewImage(image);
    m_logger.info("Static thumbnail captured");
}

QCoro::Task<> PreviewService::startPreview()
{
    if (!m_currentFilter) {
        m_logger.info("No content filter set, skipping preview start");
        co_return;
    }
    // A copy is taken because m_currentFilter may change while this coroutine waits.
    const ContentFilterRef filter = m_currentFilter;
    const Liveness::Watch service = m_liveness.watch();
    // Only a stream that is running is retargeted; in every other case a new stream is started.
    if (m_stream && m_isCapturing) {
        // Not held across the wait, as nowhere in the service: the service's end ends the stream.
        CaptureStream* const stream = m_stream.get();
        std::optional<Error> failure;
        try {
            co_await stream->updateContentFilter(previewed(filter));
        } catch (const Error& error) {
            failure = error;
        }
        if (!service.isAlive())
            co_return;
        if (!failure) {
            m_logger.info("Updated preview stream filter");
            co_return;
        }
        m_logger.error("Failed to update preview filter: %s", qUtf8Printable(failure->localizedDescription()));
        // A failed retarget falls back to stopping the old stream and starting a fresh one. The
        // fresh one uses m_currentFilter as it stands after the stop's wait, not the copy taken
        // above.
        co_await stopPreview();
        if (!service.isAlive())
            co_return;
        co_await startStream(m_currentFilter);
        co_return;
    }
    co_await startStream(filter);
}

// The filter is returned unchanged when it is null, when there are no settings, or when Show
// ravelt is on. Otherwise withoutOwnWindows handles it, and that call also passes non-display
// filters through unchanged.
ContentFilterRef PreviewService::previewed(const ContentFilterRef& filter) const
{
    if (!filter || !m_settings || m_settings->showQuillenframer())
        return filter;
    return ContentFilterService::withoutOwnWindows(filter);
}

QCoro::Task<> PreviewService::startStream(ContentFilterRef filter)
{
    // isCapturing is set before the first wait, so an overlapping call returns here rather than
    // making a second stream.
    if (m_isCapturing)
        co_return;
    setIsCapturing(true);

    setStream(m_services.streamFactory->makeStream(previewed(filter), makeStreamConfiguration(), this));
    CaptureStream* const stream = m_stream.get();
    // A null stream resets isCapturing so that a later startPreview can try again.
    if (!stream) {
        m_logger.error("Failed to create preview stream");
        setIsCapturing(false);
        co_return;
    }

    const Liveness::Watch service = m_liveness.watch();
    std::optional<Error> failure;
    try {
        // Screen frames are delivered on m_previewQueue, where streamDidOutputSampleBuffer runs.
        // The call sits inside the try because it can fail just as startCapture can.
        stream->addStreamOutput(this, StreamOutputType::screen, &m_previewQueue);
        co_await stream->startCapture();
    } catch (const Error& error) {
        failure = error;
    }
    if (!service.isAlive())
        co_return;
    if (!failure) {
        m_logger.info("Preview stream started");
        co_return;
    }
    // Either way the stream is then stopped and dropped, so isCapturing ends false.
    if (StreamError::is(*failure, StreamErrorCode::userDeclined))
        m_logger.error("Screen capture permission not granted");
    else
        m_logger.error("Failed to start preview: %s", qUtf8Printable(failure->localizedDescription()));
    co_await stopPreview();
}

QCoro::Task<> PreviewService::stopPreview()
{
    // With no stream, only isCapturing is cleared. This also undoes an isCapturing left set by a
    // start that had no stream.
    if (CaptureStream* const stream = m_stream.get()) {
        const Liveness::Watch service = m_liveness.watch();
        std::optional<Error> failure;
        try {
            co_await stream->stopCapture();
        } catch (const Error& error) {
            failure = error;
        }
        if (!service.isAlive())
            co_return;
        if (failure)
            m_logger.error("Failed to stop preview stream: %s", qUtf8Printable(failure->localizedDescription()));
        else
            m_logger.info("Preview stream stopped");
        // The stream is dropped even when stopping failed, so a failed stop never blocks the next
        // start.
        setStream(nullptr);
    }
    setIsCapturing(false);
}

// This may arrive on any thread, so the handling is queued to the main thread, where all members
// live. The stream's address is kept only as an identity to compare; it is never dereferenced. If
// the service is destroyed first, Qt discards the queued call.
void PreviewService::streamDidStopWithError(CaptureStream& stream, const Error& error)
{
    QMetaObject::invokeMethod(
        this, [this, source = &stream, error] { handleStreamStop(source, error); }, Qt::QueuedConnection);
}

void PreviewService::handleStreamStop(const CaptureStream* source, const Error& error)
{
    // A late report of an earlier preview stream must not orphan the running one.
    if (source != m_stream.get()) {
        m_logger.info("Ignoring the stop of an earlier preview stream: %s",
                      qUtf8Printable(error.localizedDescription()));
        return;
    }
    // The stream is dropped and isCapturing cleared before the delegate runs, as the delegate's
    // contract states.
    setStream(nullptr);
    setIsCapturing(false);
    // The sharingEnded test matches the error's code alone, without checking its domain. The
    // description test catches texts such as "The user stopped sharing" in any case or accent.
    const bool endedByUser = error.code() == long(StreamErrorCode::sharingEnded)
                             || containsLoosely(error.localizedDescription(), QStringLiteral("user stopped"));
    // A window that closed ends its selection just as a share ended by the user does.
    const bool contentGone = StreamError::is(error, StreamErrorCode::contentUnavailable);
    if (endedByUser || contentGone) {
        if (contentGone)
            m_logger.info("The previewed content is gone, clearing preview and notifying delegate");
        else
            m_logger.info("User clicked 'Stop Sharing', clearing preview and notifying delegate");
        // Only a share that the user ended or content that is gone clears the picture; other
        // errors keep the last frame on show.
        setPreviewImage(QImage());
        // The delegate is held weakly; once it is gone, nobody is notified.
        if (const std::shared_ptr<PreviewServiceDelegate> delegate = m_delegate.lock())
            delegate->previewServiceDidStopSharing();
    } else if (StreamError::is(error, StreamErrorCode::userDeclined)) {
        m_logger.error("Preview stream stopped: permission not granted");
    } else {
        m_logger.error("Preview stream stopped with error: %s", qUtf8Printable(error.localizedDescription()));
    }
}

// Runs on the preview queue. The conversion happens here, so only the finished QImage crosses to
// the main thread.
void PreviewService::streamDidOutputSampleBuffer(CaptureStream&, const SampleBuffer& sampleBuffer,
                                                 StreamOutputType type)
{
    if (type != StreamOutputType::screen || !sampleBuffer.isValid())
        return;
    // Frames whose status is not Complete carry no new picture and are skipped, keeping the last
    // image.
    if (sampleBuffer.frameStatus() != int(FrameStatus::Complete))
        return;
    const QImage image = makePreviewImage(sampleBuffer.imageBuffer());
    if (image.isNull())
        return;
    // The image is captured by value into the queued call. Because its data is implicitly shared,
    // the main thread gets it without a pixel copy.
    QMetaObject::invokeMethod(this, [this, image] { setPreviewImage(image); }, Qt::QueuedConnection);
}

} // namespace ravelt
