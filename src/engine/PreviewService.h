#pragma once

#include "engine/PreviewServiceDelegate.h"
#include "platform/capture/CaptureServices.h"
#include "platform/core/Liveness.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <QImage>
#include <QObject>
#include <memory>
#include <optional>

namespace ravelt {

class SettingsStore;

// What will be recorded, shown before recording: a small, low-rate live stream of the chosen
// content and one-shot still thumbnails, both as one image. Main thread; frames are converted
// on the preview queue and only the finished image crosses to the main thread.
class PreviewService : public QObject, public StreamOutput, public StreamDelegate {
    Q_OBJECT
    Q_PROPERTY(QImage previewImage READ previewImage WRITE setPreviewImage NOTIFY previewImageChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)

public:
    static constexpr int previewWidth = 320;
    static constexpr int previewHeight = 200;

    // With settings, previews leave ravelt's own windows out as recordings do while "Show
    // ravelt" is off; the settings outlive the service.
    explicit PreviewService(CaptureServices services = CaptureServices::system(), SettingsStore* settings = nullptr,
                            QObject* parent = nullptr);
    ~PreviewService() override;

    std::weak_ptr<PreviewServiceDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<PreviewServiceDelegate> delegate) { m_delegate = std::move(delegate); }

    // The latest live frame or still thumbnail; stays when the stream stops.
    const QImage& previewImage() const { return m_previewImage; }
    void setPreviewImage(const QImage& image);
    // A preview stream is being started or runs.
    bool isCapturing() const { return m_isCapturing; }
    const std::shared_ptr<CaptureStream>& stream() const { return m_stream; }
    const ContentFilterRef& currentFilter() const { return m_currentFilter; }
    void setCurrentFilter(const ContentFilterRef& filter);
    // The part of the content to preview, top-left origin in points; none for all of it.
    const std::optional<Rect>& currentSourceRect() const { return m_currentSourceRect; }
    void setCurrentSourceRect(const std::optional<Rect>& rect);

    // previewImage becomes one still picture of the content, when one can be taken.
    QCoro::Task<> captureStaticThumbnail(ContentFilterRef filter, std::optional<Rect> sourceRect);
    // Starts the live preview of currentFilter, or moves a running preview to it.
    QCoro::Task<> startPreview();
    // Stops the live preview; previewImage stays.
    QCoro::Task<> stopPreview();

    StreamConfiguration makeStreamConfiguration() const;

Q_SIGNALS:
    void previewImageChanged();
    void isCapturingChanged();
    void streamChanged();
    void currentFilterChanged();
    void currentSourceRectChanged();

private:
    // StreamOutput: on the preview queue.
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sampleBuffer,
                                     StreamOutputType type) override;
    // StreamDelegate: any thread.
    void streamDidStopWithError(CaptureStream& stream, const Error& error) override;
    void outputVideoEffectDidStart(CaptureStream&) override {}
    void outputVideoEffectDidStop(CaptureStream&) override {}

    // What a preview of the filter captures.
    ContentFilterRef previewed(const ContentFilterRef& filter) const;
    QCoro::Task<> startStream(ContentFilterRef filter);
    void handleStreamStop(const CaptureStream* source, const Error& error);
    void setIsCapturing(bool capturing);
    void setStream(std::shared_ptr<CaptureStream> stream);

    CaptureServices m_services;
    SettingsStore* m_settings;
    std::weak_ptr<PreviewServiceDelegate> m_delegate;
    QImage m_previewImage;
    bool m_isCapturing = false;
    std::shared_ptr<CaptureStream> m_stream;
    ContentFilterRef m_currentFilter;
    std::optional<Rect> m_currentSourceRect;
    SerialQueue m_previewQueue{QStringLiteral("com.quillenframer.previewQueue")};
    Logger m_logger{QStringLiteral("PreviewService")};
    Liveness m_liveness;
};

} // namespace ravelt
