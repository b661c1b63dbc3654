#pragma once

#include "engine/CaptureEngineDelegate.h"
#include "engine/CaptureEngineSampleBufferDelegate.h"
#include "engine/ContentFilterService.h"
#include "platform/capture/CaptureServices.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/ContentPicker.h"
#include "platform/core/Geometry.h"
#include "platform/core/Liveness.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ravelt {

class MicrophoneAccess;
class SettingsStore;

// Turns the chosen content into one running capture stream per recording, configured from the
// settings, and hands every sample buffer to the movie writer on the capture queue of its
// kind. Observes the shared content picker for its whole life.
//
// Everything but the sample routing is bound to the main thread. Callbacks of the picker and
// the stream are posted to the main thread and never handled inline. The engine alone owns
// its stream, also while it waits for one of the stream's operations: destroying the engine at
// any time ends the stream before anything it reaches goes.
class CaptureEngine final : public StreamOutput, public StreamDelegate, public ContentPickerObserver {
public:
    CaptureEngine();
    CaptureEngine(const CaptureServices& services, std::shared_ptr<MicrophoneAccess> microphoneAccess);
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    std::weak_ptr<CaptureEngineDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<CaptureEngineDelegate> delegate) { m_delegate = std::move(delegate); }
    std::weak_ptr<CaptureEngineSampleBufferDelegate> sampleBufferDelegate() const;
    void setSampleBufferDelegate(std::weak_ptr<CaptureEngineSampleBufferDelegate> delegate);

    // The current selection; the view model writes it directly too.
    const ContentFilterRef& contentFilter() const { return m_contentFilter; }
    void setContentFilter(ContentFilterRef filter) { m_contentFilter = std::move(filter); }
    bool isCapturing() const { return m_isCapturing; }
    bool isPresenterOverlayActive() const { return m_isPresenterOverlayActive; }
    // The stream of the current or last attempted recording.
    const std::shared_ptr<CaptureStream>& stream() const { return m_stream; }
    const std::shared_ptr<ContentPicker>& picker() const { return m_picker; }
    ContentFilterService& contentFilterService() { return m_contentFilterService; }

    // sourceRect: points of the captured display, origin at its top-left corner; none for the
    // whole content. width and height: the output size in pixels (fractions are dropped).
    // Fails with a CaptureError or with the platform's error.
    // A stop meanwhile ends the start, which then completes without capturing.
    QCoro::Task<> startCapture(SettingsStore& settings, std::optional<Rect> sourceRect, double width,
                               double height);
    // While a start is under way: the start gives up at its next step, or at once while its
    // stream waits for the sound to flow.
    QCoro::Task<> stopCapture();
    // Opens the sound sources that `settings` ask for ahead of the next recording, as the
    // content to record is chosen, so that the recording's sound flows as soon as it starts.
    // Follows the sound settings as they change until releaseSound; closes the sources once a
    // recording runs (which opens its own) and opens them again as it stops. Sources nobody
    // recorded for the idle time close, so that a microphone is not held open while idle; the
    // next call opens them again. A microphone without the user's permission is not opened.
    void prepareSound(SettingsStore& settings);
    void releaseSound();
    void setSoundPreparationIdleTime(std::chrono::milliseconds idle) { m_preparedSoundIdle.setInterval(idle); }
    QCoro::Task<> updateContentFilter(ContentFilterRef filter);
    void deactivatePicker();

    StreamConfiguration makeRecordingConfiguration(SettingsStore& settings, const std::optional<Rect>& sourceRect,
                                                   int width, int height) const;

    // StreamOutput: runs on the arriving sample queue.
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sampleBuffer,
                                     StreamOutputType type) override;
    // StreamDelegate and ContentPickerObserver: any thread; posted to the main thread.
    void streamDidStopWithError(CaptureStream& stream, const Error& error) override;
    void outputVideoEffectDidStart(CaptureStream& stream) override;
    void outputVideoEffectDidStop(CaptureStream& stream) override;
    void contentPickerDidUpdate(ContentPicker& picker, ContentFilterRef filter, CaptureStream* stream) override;
    void contentPickerDidCancel(ContentPicker& picker, CaptureStream* stream) override;
    void contentPickerStartDidFail(const Error& error) override;

private:
    // A weak reference that the sample queues load without a lock or an allocation: each
    // assignment publishes a new immutable slot. Replaced slots stay until the engine goes,
    // as the delegate is set a handful of times in a process.
    class SampleBufferDelegateSlot {
    public:
        std::shared_ptr<CaptureEngineSampleBufferDelegate> load() const;
        std::weak_ptr<CaptureEngineSampleBufferDelegate> get() const;
        void set(std::weak_ptr<CaptureEngineSampleBufferDelegate> delegate);

    private:
        std::vector<std::unique_ptr<const std::weak_ptr<CaptureEngineSampleBufferDelegate>>> m_slots;
        std::atomic<const std::weak_ptr<CaptureEngineSampleBufferDelegate>*> m_current{nullptr};
    };

    void handlePickerUpdate(ContentPicker& picker, const ContentFilterRef& filter);
    void handlePickerCancel(ContentPicker& picker);
    void handlePickerStartFailure(const Error& error);
    void handleStreamStop(const CaptureStream* source, const Error& error);
    void handlePresenterOverlayChange(bool active);
    // Opens what the sound settings ask for now, unless that is open already.
    void openPreparedSound();
    void closePreparedSound(const char* reason);
    // Posts work to the main thread; it is dropped when the engine is gone by then.
    void postToMainThread(std::function<void()> work);

    // A start under way: whether a stop came meanwhile, and its stream once made.
    struct PendingStart {
        bool stopped = false;
        CaptureStream* stream = nullptr;
    };

    std::weak_ptr<CaptureEngineDelegate> m_delegate;
    SampleBufferDelegateSlot m_sampleBufferDelegate;
    ContentFilterRef m_contentFilter;
    bool m_isCapturing = false;
    std::optional<PendingStart> m_pendingStart;
    bool m_isPresenterOverlayActive = false;
    std::shared_ptr<ContentPicker> m_picker;
    std::shared_ptr<ScreenCaptureAccess> m_access;
    std::shared_ptr<CaptureStreamFactory> m_streamFactory;
    std::shared_ptr<MicrophoneAccess> m_microphoneAccess;
    ContentFilterService m_contentFilterService;
    Logger m_logger;
    Liveness m_liveness;
    // Work posted by the stream's and the picker's threads runs in this context, and is
    // dropped when it goes.
    QObject m_mainThreadContext;
    SerialQueue m_videoSampleQueue;
    SerialQueue m_audioSampleQueue;
    SerialQueue m_microphoneSampleQueue;
    QPointer<SettingsStore> m_soundSettings; // none unless sound is to be prepared
    std::vector<QMetaObject::Connection> m_soundSettingsConnections;
    StreamConfiguration m_preparedSoundConfiguration;
    std::unique_ptr<PreparedSound> m_preparedSound;
    QTimer m_preparedSoundIdle;
    // Declared last so that it goes first: once the stream is destroyed none of its threads is
    // in a call of the engine's, and the queues then run out what it handed them.
    std::shared_ptr<CaptureStream> m_stream;
};

} // namespace ravelt
