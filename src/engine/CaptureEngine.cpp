/*
 * Turns the chosen content filter into one capture stream per recording. startCapture checks the
 * screen and microphone permissions, applies the filter settings, builds the stream configuration,
 * adds one output per sample kind and starts the stream. A stopCapture during that start marks
 * m_pendingStart, and the start then gives up at its next step. Stream and picker callbacks come
 * in on other threads and are posted into m_mainThreadContext, so they are handled on the main
 * thread. Every coroutine checks a Liveness watch after each co_await, because the engine may have
 * been destroyed while it waited. Between recordings, prepareSound keeps sound sources open,
 * follows the sound settings and closes them when a recording starts or the idle timer fires.
 */
#include "engine/CaptureEngine.h"

#include "engine/AssetWriter.h"
#include "engine/CaptureError.h"
#include "engine/SettingsStore.h"
#include "platform/core/AppInfo.h"
#include "platform/core/PlatformFeatures.h"
#include "platform/devices/CaptureDevices.h"
#include "platform/devices/MicrophoneAccess.h"
#include "platform/media/PictureSize.h"

#include <QScopeGuard>
#include <cmath>

namespace ravelt {

namespace {

// How long sound sources opened ahead of a recording stay open without one.
constexpr std::chrono::seconds kPreparedSoundIdleTime{30};

// The format is fixed at 48 kHz stereo whatever the settings say. The microphone device id is
// assigned only when one is selected, so with none the configuration keeps the value it already
// had.
void applySoundSettings(StreamConfiguration& configuration, SettingsStore& settings)
{
    configuration.capturesAudio = settings.captureSystemAudio();
    configuration.sampleRate = 48000;
    configuration.channelCount = 2;
    configuration.captureMicrophone = settings.captureMicrophone();
    if (const std::optional<QString> microphone = settings.selectedMicrophoneID())
        configuration.microphoneCaptureDeviceID = *microphone;
}

// Decides whether the open sound sources can be kept. The device id counts only when the
// microphone is captured, so two configurations without a microphone but with different ids
// compare equal and cause no reopen.
bool sameSound(const StreamConfiguration& a, const StreamConfiguration& b)
{
    return a.capturesAudio == b.capturesAudio && a.captureMicrophone == b.captureMicrophone
           && a.sampleRate == b.sampleRate && a.channelCount == b.channelCount
           && (!a.captureMicrophone || a.microphoneCaptureDeviceID == b.microphoneCaptureDeviceID);
}

} // namespace

// Promotes the published weak reference. It returns null before the first set and after the
// delegate is destroyed. The acquire load pairs with the release in set, so the slot's contents
// are visible to sample queue threads.
std::shared_ptr<CaptureEngineSampleBufferDelegate> CaptureEngine::SampleBufferDelegateSlot::load() const
{
    const auto* slot = m_current.load(std::memory_order_acquire);
    return slot ? slot->lock() : nullptr;
}

// Returns a copy of the published weak reference without promoting it, so the delegate's lifetime
// is not extended.
std::weak_ptr<CaptureEngineSampleBufferDelegate> CaptureEngine::SampleBufferDelegateSlot::get() const
{
    const auto* slot = m_current.load(std::memory_order_acquire);
    return slot ? *slot : std::weak_ptr<CaptureEngineSampleBufferDelegate>();
}

// A published slot is never changed or freed, because a sample queue may still hold its pointer.
// set therefore appends a new slot and publishes it only after it is fully built. Only the pointer
// is atomic, not m_slots, so calls to set must not overlap.
void CaptureEngine::SampleBufferDelegateSlot::set(std::weak_ptr<CaptureEngineSampleBufferDelegate> delegate)
{
    m_slots.push_back(std::make_unique<const std::weak_ptr<CaptureEngineSampleBufferDelegate>>(std::move(delegate)));
    m_current.store(m_slots.back().get(), std::memory_order_release);
}

// Uses the system capture services with the shared presenter overlay, and PulseAudio for
// microphone access.
CaptureEngine::CaptureEngine()
    : CaptureEngine(CaptureServices::system(CaptureDevices::shared().presenterOverlay()), MicrophoneAccess::pulseAudio())
{
}

// Members initialise in declaration order, and m_microphoneAccess comes before
// m_contentFilterService. The copy into m_microphoneAccess is therefore made before
// microphoneAccess is moved into the service.
CaptureEngine::CaptureEngine(const CaptureServices& services, std::shared_ptr<MicrophoneAccess> microphoneAccess)
    : m_picker(services.picker)
    , m_access(services.access)
    , m_streamFactory(services.streamFactory)
    , m_microphoneAccess(microphoneAccess)
    , m_contentFilterService(services.shareableContent, services.access, std::move(microphoneAccess))
    , m_logger(QStringLiteral("CaptureEngine"))
    , m_videoSampleQueue(QStringLiteral("com.quillenframer.videoSampleQueue"))
    , m_audioSampleQueue(QStringLiteral("com.quillenframer.audioSampleQueue"))
    , m_microphoneSampleQueue(QStringLiteral("com.quillenframer.microphoneSampleQueue"))
{
    // Paired with removeObserver in the destructor; picker callbacks arrive through the
    // ContentPickerObserver overrides below.
    m_picker->addObserver(this);

    ContentPickerConfiguration configuration;
    configuration.allowsChangingSelectedContent = true;
    configuration.allowedPickerModes = ContentPickerModeSingleWindow | ContentPickerModeSingleApplication
                                       | ContentPickerModeSingleDisplay;
    // When the application has a bundle identifier, its own windows are excluded from the picker's
    // choices.
    if (const std::optional<QString> identifier = AppInfo::bundleIdentifier())
        configuration.excludedBundleIDs = QStringList{*identifier};
    m_picker->setDefaultConfiguration(configuration);

    // Single shot, and restarted by every openPreparedSound, so each call starts the idle period
    // afresh.
    m_preparedSoundIdle.setSingleShot(true);
    m_preparedSoundIdle.setInterval(kPreparedSoundIdleTime);
    // The connection has m_mainThreadContext as its context, so it is cut when that object goes
    // with the engine.
    QObject::connect(&m_preparedSoundIdle, &QTimer::timeout, &m_mainThreadContext,
                     [this] { closePreparedSound("nothing was recorded"); });
    // A microphone the user allows meanwhile is opened too.
    QObject::connect(m_microphoneAccess.get(), &MicrophoneAccess::authorizationStatusChanged, &m_mainThreadContext,
                     [this] {
                         // While a recording runs, the stream has its own sources; stopCapture
                         // opens the prepared sound again afterwards.
                         if (!m_isCapturing)
                             openPreparedSound();
                     });
}

CaptureEngine::~CaptureEngine()
{
    // Posted work still queued is dropped with m_mainThreadContext. m_stream is destroyed first,
    // because it is declared last.
    m_picker->removeObserver(this);
}

std::weak_ptr<CaptureEngineSampleBufferDelegate> CaptureEngine::sampleBufferDelegate() const
{
    return m_sampleBufferDelegate.get();
}

void CaptureEngine::setSampleBufferDelegate(std::weak_ptr<CaptureEngineSampleBufferDelegate> delegate)
{
    m_sampleBufferDelegate.set(std::move(delegate));
}

QCoro::Task<> CaptureEngine::startCapture(SettingsStore& settings, std::optional<Rect> sourceRect, double width,
                                          double height)
{
    // A copy is taken, so a picker update during the waits below does not change what this start
    // records.
    const ContentFilterRef filter = m_contentFilter;
    if (!filter)
        throw CaptureError(CaptureError::noContentFilterSelected);

    // When permission is missing, the request is made but its answer is not awaited, so this start
    // fails either way.
    const bool screenCaptureAllowed = m_access->preflight();
    m_logger.info("Screen recording permission check: %{bool}d", screenCaptureAllowed);
    if (!screenCaptureAllowed) {
        // The user answers in their own time; this start fails either way.
        m_access->request();
        throw CaptureError(CaptureError::screenRecordingPermissionDenied);
    }

    // Each wait below resumes through the event loop, where the engine may have gone meanwhile.
    const Liveness::Watch engine = m_liveness.watch();
    // Marks a start in progress, so that a stopCapture from now on flags it instead of acting on
    // m_stream.
    m_pendingStart = PendingStart{};
    // Clears the pending start on every exit: normal completion, co_return or a thrown
    // CaptureError. It skips that when the engine is gone, because m_pendingStart went with it.
    const auto settled = qScopeGuard([this, engine] {
        if (engine.isAlive())
            m_pendingStart.reset();
    });
    // Reads m_pendingStart, so every caller checks engine.isAlive() first; the short-circuit || in
    // each condition ensures this.
    const auto stoppedMeanwhile = [this] {
        if (m_pendingStart->stopped)
            m_logger.info("The capture was stopped before it started");
        return m_pendingStart->stopped;
    };
    if (settings.captureMicrophone()) {
        const bool authorized = m_microphoneAccess->authorizationStatus() == MicrophoneAuthorizationStatus::authorized;
        m_logger.info("Microphone permission check: %{bool}d", authorized);
        if (!authorized) {
            // A denial throws only if the engine is still there and no stop came meanwhile;
            // otherwise the start just returns.
            const bool granted = co_await m_contentFilterService.requestMicrophoneAccess();
            if (!engine.isAlive() || stoppedMeanwhile())
                co_return;
            if (!granted)
                throw CaptureError(CaptureError::microphonePermissionDenied);
        }
    }

    m_logger.info("Applying content filter settings...");
    // The returned filter, not the picker's, is the one the stream is made with.
    const ContentFilterRef capturedFilter = co_await m_contentFilterService.applyCaptureSettings(filter, settings);
    if (!engine.isAlive() || stoppedMeanwhile())
        co_return;
    m_logger.info("Content filter applied, creating stream...");

    // width and height pass through clampedPictureSide before they become the configuration's
    // integer pixel sizes.
    const StreamConfiguration configuration =
        makeRecordingConfiguration(settings, sourceRect, clampedPictureSide(width), clampedPictureSide(height));
    // The engine is the stream's delegate, so a failed start can also reach it through
    // streamDidStopWithError.
    std::shared_ptr<CaptureStream> made = m_streamFactory->makeStream(capturedFilter, configuration, this);
    if (!made)
        throw CaptureError(CaptureError::failedToCreateStream);
    // The stream is held before startCapture is awaited. This keeps the engine as its owner during
    // the wait and gives handleStreamStop a stream to match a report against. The raw pointer in
    // m_pendingStart lets stopCapture reach it.
    m_stream = std::move(made);
    CaptureStream* const stream = m_stream.get();
    m_pendingStart->stream = stream;

    // Each output kind gets its own serial queue, so screen frames, system audio and microphone
    // buffers are delivered independently of one another.
    stream->addStreamOutput(this, StreamOutputType::screen, &m_videoSampleQueue);
    m_logger.info("Added screen output");
    if (settings.captureSystemAudio()) {
        stream->addStreamOutput(this, StreamOutputType::audio, &m_audioSampleQueue);
        m_logger.info("Added system audio output");
    }
    if (settings.captureMicrophone()) {
        stream->addStreamOutput(this, StreamOutputType::microphone, &m_microphoneSampleQueue);
        // The "default" text is used only in the log line.
        const QByteArray device = settings.selectedMicrophoneID().value_or(QStringLiteral("default")).toUtf8();
        m_logger.info("Added microphone output (device: %s)", device.constData());
    }
    m_logger.info("Stream config - capturesAudio: %{bool}d, captureMicrophone: %{bool}d",
                  settings.captureSystemAudio(), settings.captureMicrophone());

    m_logger.info("Starting stream capture...");
    // After this wait there are three outcomes: the stream failed and was dropped, a stop came, or
    // the stream runs.
    co_await stream->startCapture();
    if (!engine.isAlive())
        co_return;
    // handleStreamStop already cleared m_stream and told the delegate, so there is nothing more to
    // do here.
    if (m_stream.get() != stream) {
        // It stopped with an error while it started, which its delegate has been told.
        m_logger.error("The stream stopped while it started");
        co_return;
    }
    if (stoppedMeanwhile()) {
        // However far it came, the stream ends stopped.
        try {
            // Stopping again is needed even if stopCapture already stopped it during the start,
            // because that stop may have come before the start got far.
            co_await stream->stopCapture();
        } catch (const Error& error) {
            m_logger.error("Failed to stop the stream: %s", qUtf8Printable(error.localizedDescription()));
        }
        // m_stream is cleared only if it still holds this stream, so a stream that replaced it in
        // the meantime is kept.
        if (engine.isAlive() && m_stream.get() == stream)
            m_stream = nullptr;
        co_return;
    }
    m_logger.info("Stream capture started successfully");
    // m_isCapturing is set only here, after the stream has started. The prepared sound then
    // closes, because the stream runs its own sources.
    m_isCapturing = true;
    closePreparedSound("the recording opened its own");
    m_logger.info("Capture started successfully");
}

// SDR uses BGRA. HDR manual uses the canonical display range, with the writer's source pixel
// format for the codec. HDR with preserved SDR takes the platform preset when it is available and
// otherwise keeps the default configuration. Its ProRes codecs always override the pixel format.
StreamConfiguration CaptureEngine::makeRecordingConfiguration(SettingsStore& settings,
                                                              const std::optional<Rect>& sourceRect, int width,
                                                              int height) const
{
    StreamConfiguration configuration;
    switch (settings.hdrPreset()) {
    case HDRPreset::sdr:
        configuration.pixelFormat = PixelFormat::BGRA;
        configuration.captureDynamicRange = CaptureDynamicRange::SDR;
        break;
    case HDRPreset::hdr10Manual:
        configuration.captureDynamicRange = CaptureDynamicRange::hdrCanonicalDisplay;
        configuration.pixelFormat = AssetWriter::sourcePixelFormat(true, settings.videoCodec());
        break;
    case HDRPreset::hdr10PreservedSDR: {
        if (PlatformFeatures::hdrPreservingSDRPresetAvailable())
            configuration = StreamConfiguration::withPreset(StreamConfigurationPreset::hdrRecordingPreservedSDRHDR10);
        // The preset's own pixel format serves H.264 and H.265; ProRes needs its own depth.
        const VideoCodec codec = settings.videoCodec();
        if (codec == VideoCodec::proRes422 || codec == VideoCodec::proRes4444)
            configuration.pixelFormat = AssetWriter::sourcePixelFormat(true, codec);
        break;
    }
    }

    configuration.width = width;
    configuration.height = height;
    if (sourceRect) {
        configuration.sourceRect = *sourceRect;
        m_logger.info("Source rect set: %f,%f %fx%f", sourceRect->x(), sourceRect->y(), sourceRect->width(),
                      sourceRect->height());
    }
    // One over the value of capturedFrameRate: a value of 60, for example, gives a minimum
    // interval of 1/60 s.
    configuration.minimumFrameInterval = MediaTime(1, capturedFrameRate(settings.frameRate()));
    configuration.showsCursor = settings.showCursor();
    applySoundSettings(configuration, settings);
    // Only set when the overlay is enabled; otherwise the configuration keeps its default alert
    // setting.
    if (settings.presenterOverlayEnabled())
        configuration.presenterOverlayPrivacyAlertSetting = PresenterOverlayAlertSetting::always;
    return configuration;
}

QCoro::Task<> CaptureEngine::stopCapture()
{
    // Only the first stop during a start acts; further stops return at once, because stopped is
    // already true.
    if (m_pendingStart && !m_pendingStart->stopped) {
        m_pendingStart->stopped = true;
        m_logger.info("Stop requested while the capture starts");
        // Its stop is what ends the stream's wait for the sound; the start stops it for good.
        if (CaptureStream* const stream = m_pendingStart->stream) {
            try {
                co_await stream->stopCapture();
            } catch (const Error&) {
                // The start stops the stream again and logs what fails then.
            }
        }
        co_return;
    }
    // With no running stream, the stop does nothing.
    if (!m_stream || !m_isCapturing)
        co_return;
    // Not held here: the engine's end, or a stop reported by the stream meanwhile, ends the
    // stream, and its stop then completes on its own.
    CaptureStream* const stream = m_stream.get();
    const Liveness::Watch engine = m_liveness.watch();
    // Opened while the recording's own sources still run, so that the sound server keeps
    // their short fragments and the next recording's sound flows at once.
    openPreparedSound();
    co_await stream->stopCapture();
    if (!engine.isAlive())
        co_return;
    // handleStreamStop may have cleared m_stream during the wait; a stream that replaced it is
    // kept.
    if (m_stream.get() == stream)
        m_stream = nullptr;
    m_isCapturing = false;
    m_isPresenterOverlayActive = false;
    m_logger.info("Capture stopped successfully");
}

// Calling with a different settings store drops the old connections and the open sound first.
// Calling again with the same store only reopens the sound. Each of the three sound signals
// reopens the sound unless a recording runs.
void CaptureEngine::prepareSound(SettingsStore& settings)
{
    if (m_soundSettings != &settings) {
        releaseSound();
        m_soundSettings = &settings;
        for (void (SettingsStore::*changed)() : {&SettingsStore::captureSystemAudioChanged,
                                                 &SettingsStore::captureMicrophoneChanged,
                                                 &SettingsStore::selectedMicrophoneIDChanged})
            m_soundSettingsConnections.push_back(
                QObject::connect(&settings, changed, &m_mainThreadContext, [this] {
                    if (!m_isCapturing)
                        openPreparedSound();
                }));
    }
    // During a recording nothing is opened; stopCapture opens the sound when the recording stops.
    if (!m_isCapturing)
        openPreparedSound();
}

void CaptureEngine::releaseSound()
{
    // After the disconnects, setting changes no longer open sources. Clearing m_soundSettings
    // makes openPreparedSound a no-op until the next prepareSound.
    for (const QMetaObject::Connection& connection : m_soundSettingsConnections)
        QObject::disconnect(connection);
    m_soundSettingsConnections.clear();
    m_soundSettings = nullptr;
    closePreparedSound("no content is chosen");
}

void CaptureEngine::openPreparedSound()
{
    if (!m_soundSettings)
        return;
    StreamConfiguration configuration;
    applySoundSettings(configuration, *m_soundSettings);
    // Asking for the permission is the start's business.
    if (configuration.captureMicrophone
        && m_microphoneAccess->authorizationStatus() != MicrophoneAuthorizationStatus::authorized)
        configuration.captureMicrophone = false;
    // Reopens only when nothing is open or the sound settings differ. When they match, the call
    // just restarts the idle timer below.
    if (!m_preparedSound || !sameSound(configuration, m_preparedSoundConfiguration)) {
        closePreparedSound("the sound settings changed");
        m_preparedSound = m_streamFactory->prepareSound(configuration);
        m_preparedSoundConfiguration = configuration;
        // When the factory returns null, the idle timer is not started. The next call tries again,
        // because m_preparedSound is still empty.
        if (!m_preparedSound)
            return;
        const QByteArray device = configuration.microphoneCaptureDeviceID.value_or(QStringLiteral("default")).toUtf8();
        m_logger.info("Sound opened ahead of the recording - system audio: %{bool}d, microphone: %s",
                      configuration.capturesAudio, configuration.captureMicrophone ? device.constData() : "none");
    }
    m_preparedSoundIdle.start();
}

void CaptureEngine::closePreparedSound(const char* reason)
{
    // The timer is always stopped, even when nothing is open.
    m_preparedSoundIdle.stop();
    if (!m_preparedSound)
        return;
    m_preparedSound.reset();
    m_logger.info("Sound opened ahead of the recording closed: %s", reason);
}

QCoro::Task<> CaptureEngine::updateContentFilter(ContentFilterRef filter)
{
    // The filter is stored even when idle, for the next start. It is pushed to the stream only
    // while a recording runs.
    m_contentFilter = filter;
    if (!m_stream || !m_isCapturing)
        co_return;
    CaptureStream* const stream = m_stream.get();
    const Liveness::Watch engine = m_liveness.watch();
    co_await stream->updateContentFilter(std::move(filter));
    if (!engine.isAlive())
        co_return;
    m_logger.info("Content filter updated");
}

void CaptureEngine::deactivatePicker()
{
    m_picker->setActive(false);
    m_logger.info("Picker deactivated");
}

void CaptureEngine::streamDidOutputSampleBuffer(CaptureStream&, const SampleBuffer& sampleBuffer,
                                                StreamOutputType type)
{
    // Invalid buffers are dropped before the delegate is loaded.
    if (!sampleBuffer.isValid())
        return;
    // Loaded anew for every buffer; a delegate that is gone drops the buffer.
    const std::shared_ptr<CaptureEngineSampleBufferDelegate> delegate = m_sampleBufferDelegate.load();
    if (!delegate)
        return;
    switch (type) {
    case StreamOutputType::screen:
        delegate->captureEngineDidOutputVideoSampleBuffer(sampleBuffer);
        break;
    case StreamOutputType::audio:
        delegate->captureEngineDidOutputAudioSampleBuffer(sampleBuffer);
        break;
    case StreamOutputType::microphone:
        delegate->captureEngineDidOutputMicrophoneSampleBuffer(sampleBuffer);
        break;
    }
}

void CaptureEngine::postToMainThread(std::function<void()> work)
{
    // The queued call runs on the thread of m_mainThreadContext, the thread the engine was made
    // on. Destroying the context drops calls that have not run yet.
    QMetaObject::invokeMethod(&m_mainThreadContext, std::move(work), Qt::QueuedConnection);
}

void CaptureEngine::streamDidStopWithError(CaptureStream& stream, const Error& error)
{
    // The stream pointer is kept only as an identity for handleStreamStop to compare, and it is
    // never dereferenced there. The error is copied into the lambda.
    postToMainThread([this, source = &stream, error] { handleStreamStop(source, error); });
}

void CaptureEngine::outputVideoEffectDidStart(CaptureStream&)
{
    postToMainThread([this] { handlePresenterOverlayChange(true); });
}

void CaptureEngine::outputVideoEffectDidStop(CaptureStream&)
{
    postToMainThread([this] { handlePresenterOverlayChange(false); });
}

void CaptureEngine::contentPickerDidUpdate(ContentPicker& picker, ContentFilterRef filter, CaptureStream*)
{
    postToMainThread([this, &picker, filter = std::move(filter)] { handlePickerUpdate(picker, filter); });
}

void CaptureEngine::contentPickerDidCancel(ContentPicker& picker, CaptureStream*)
{
    postToMainThread([this, &picker] { handlePickerCancel(picker); });
}

void CaptureEngine::contentPickerStartDidFail(const Error& error)
{
    postToMainThread([this, error] { handlePickerStartFailure(error); });
}

void CaptureEngine::handlePickerUpdate(ContentPicker& picker, const ContentFilterRef& filter)
{
    // The running stream keeps its content: only updateContentFilter changes that.
    m_contentFilter = filter;
    // The delegate is told after contentFilter already holds the new value; a delegate that is
    // gone is skipped.
    if (const auto delegate = m_delegate.lock())
        delegate->captureEngineDidUpdateContentFilter(filter);
    m_logger.info("Content filter updated from picker");
    picker.setActive(false);
}

void CaptureEngine::handlePickerCancel(ContentPicker& picker)
{
    // A running stream keeps recording its content; only the stored selection is cleared.
    m_contentFilter = nullptr;
    if (const auto delegate = m_delegate.lock())
        delegate->captureEngineDidCancelPicker();
    m_logger.info("Picker cancelled, content filter cleared");
    picker.setActive(false);
}

void CaptureEngine::handlePickerStartFailure(const Error& error)
{
    // Only logged: no state changes and the delegate is not told.
    m_logger.error("Picker failed to start: %s", error.localizedDescription().toUtf8().constData());
}

void CaptureEngine::handleStreamStop(const CaptureStream* source, const Error& error)
{
    // A late report of an earlier recording's stream must not orphan the running one, which
    // nothing would stop then.
    if (source != m_stream.get()) {
        m_logger.info("Ignoring the stop of an earlier stream: %s", qUtf8Printable(error.localizedDescription()));
        return;
    }
    // State is cleared before the delegate is told, so the delegate finds the engine already idle
    // with no stream.
    m_isCapturing = false;
    m_stream = nullptr;
    if (const auto delegate = m_delegate.lock())
        delegate->captureEngineDidStop(error);
    m_logger.error("Stream stopped with error: %s", error.localizedDescription().toUtf8().constData());
    // Between recordings, the sound sources are reopened, just as after a stop through
    // stopCapture.
    openPreparedSound();
}

void CaptureEngine::handlePresenterOverlayChange(bool active)
{
    // The delegate and the log see the value that was just stored.
    m_isPresenterOverlayActive = active;
    if (const auto delegate = m_delegate.lock())
        delegate->captureEnginePresenterOverlayDidChange(active);
    m_logger.info(active ? "Presenter Overlay started" : "Presenter Overlay stopped");
}

} // namespace ravelt
