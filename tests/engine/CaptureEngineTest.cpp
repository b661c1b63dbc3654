/*
 * Exercises CaptureEngine against fake capture services and a fake microphone access object,
 * covering permission order, stream configuration, start and stop outcomes, sound preparation,
 * picker handling, delegate callbacks and sample routing. Each test gets a fresh fixture in which
 * FakeCaptureServices supplies the picker, the shareable-content listing, the stream factory and
 * the screen access check, and the engine is built over them. Picker and stream events reach the
 * engine as posted work, so tests call runPostedWork before asserting on their effects.
 * RecordingDelegate snapshots the engine's state at each callback, which lets tests check what
 * changed before the delegate heard of it. Sample buffers are delivered on per-output serial
 * queues, which drainQueues flushes with empty syncs, and asynchronous engine calls are reduced to
 * an optional failure by failureOf and driven to completion with QCoro::waitFor.
 */
#include "EngineTestSupport.h"
#include "engine/CaptureEngine.h"
#include "engine/CaptureError.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakeMicrophoneAccess.h"
#include "platform/capture/StreamError.h"
#include "platform/core/AppInfo.h"
#include "platform/core/PlatformFeatures.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace ravelt;

namespace {

// Shared display behind every display filter in these tests; its 1920x1080 rect matches the size
// the fixture passes to startCapture.
const ShareableDisplay screen{1, Rect(0, 0, 1920, 1080), 1, QStringLiteral("screen")};

// Records the engine's callbacks together with the engine's state at the moment of each.
class RecordingDelegate : public CaptureEngineDelegate {
public:
    // Holds a reference, not ownership, so the engine must still exist whenever a callback
    // records; the delegate only reads engine state and never changes it.
    explicit RecordingDelegate(const CaptureEngine& engine)
        : m_engine(engine)
    {
    }

    // One entry per callback: its name and payload, plus a snapshot of the engine taken inside the
    // callback. This is what lets a test check ordering, for example that the stream was already
    // dropped when "stop" arrived.
    struct Call {
        QString name;
        ContentFilterRef filter;
        std::optional<Error> error;
        // Set only by overlay callbacks; every other callback leaves it false.
        bool active = false;
        // Fields from here down are read from the engine at callback time, not passed in by it.
        bool engineCapturing = false;
        bool engineHasStream = false;
        ContentFilterRef engineFilter;
        bool engineOverlayActive = false;
    };
    // Appended in arrival order; tests index into it to check the sequence of callbacks.
    std::vector<Call> calls;

    void captureEngineDidUpdateContentFilter(const ContentFilterRef& filter) override
    {
        record(QStringLiteral("update"), filter);
    }
    void captureEngineDidCancelPicker() override { record(QStringLiteral("cancel")); }
    void captureEngineDidStop(const std::optional<Error>& error) override
    {
        record(QStringLiteral("stop"), nullptr, error);
    }
    void captureEnginePresenterOverlayDidChange(bool active) override
    {
        record(QStringLiteral("overlay"), nullptr, std::nullopt, active);
    }

private:
    // Defaults let each callback pass only what it carries: "cancel" passes nothing, "stop" passes
    // only an error, "overlay" passes only the flag.
    void record(QString name, ContentFilterRef filter = nullptr, std::optional<Error> error = std::nullopt,
                bool active = false)
    {
        Call call;
        call.name = std::move(name);
        call.filter = std::move(filter);
        call.error = std::move(error);
        call.active = active;
        // Reading the engine here, inside the callback, shows whether its state changed before or
        // after it notified the delegate.
        call.engineCapturing = m_engine.isCapturing();
        call.engineHasStream = m_engine.stream() != nullptr;
        call.engineFilter = m_engine.contentFilter();
        call.engineOverlayActive = m_engine.isPresenterOverlayActive();
        calls.push_back(std::move(call));
    }
    const CaptureEngine& m_engine;
};

// Records which entry each buffer reached and on which queue.
class RoutingRecorder : public CaptureEngineSampleBufferDelegate {
public:
    // Each entry point records a fixed label, so a test can tell which of the three delegate
    // methods a buffer reached.
    void captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& buffer) override { record("video", buffer); }
    void captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& buffer) override { record("audio", buffer); }
    void captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& buffer) override
    {
        record("microphone", buffer);
    }

    // The queue label and presentation time are captured at delivery; the time serves as a sort
    // key because the three queues interleave freely.
    struct Call {
        QString entry;
        QString queue;
        MediaTime time;
    };
    // Returns a copy under the lock, because buffers arrive on three queues while the test thread
    // reads.
    std::vector<Call> calls() const
    {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }

private:
    void record(const char* entry, const SampleBuffer& buffer)
    {
        std::lock_guard guard(m_mutex);
        // The current queue label is taken inside the callback, so it names the queue that
        // actually ran the delivery.
        m_calls.push_back({QString::fromLatin1(entry), SerialQueue::currentLabel(), buffer.presentationTime()});
    }
    // Declared mutable so the const calls() can still lock it.
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A 16x16 BGRA frame marked Complete with a duration of 1/60; the time is in milliseconds, so
// videoBuffer(4) is stamped MediaTime(4, 1000).
SampleBuffer videoBuffer(int64_t time)
{
    return SampleBuffer::video(std::make_shared<PixelBuffer>(PixelFormat::BGRA, 16, 16), MediaTime(time, 1000),
                               MediaTime(1, 60), SampleBuffer::statusAttachments(FrameStatus::Complete));
}

SampleBuffer audioBuffer(int64_t time)
{
    // 8192 zero bytes in a default format; only its timestamp and its validity matter to the
    // routing tests.
    return SampleBuffer::audio(AudioFormat{}, QByteArray(1024 * 8, '\0'), MediaTime(time, 1000));
}

// settings, defaults, log and runPostedWork used below come from SettingsAndLogFixture.
class CaptureEngineTest : public ::testing::Test, public SettingsAndLogFixture {
protected:
    // Both overrides are process-wide, so they are cleared after every test to keep one test's
    // platform or app identity from leaking into the next.
    void TearDown() override
    {
        PlatformFeatures::overrideHDRPreservingSDRPresetAvailable(std::nullopt);
        AppInfo::overrideDictionary(std::nullopt);
    }

    // Only messages in the engine's own log category; tests compare whole sequences, so messages
    // from other categories would break them.
    QStringList engineLog() const { return log->messages(QStringLiteral("CaptureEngine")); }

    // Always asks for a 1920x1080 output; the result is nullopt on success and the error
    // otherwise.
    std::optional<Error> start(std::optional<Rect> sourceRect = std::nullopt)
    {
        return QCoro::waitFor(failureOf(engine->startCapture(settings, sourceRect, 1920, 1080)));
    }
    // A fatal ASSERT here returns only from this helper, not from the calling test, which then
    // goes on with a failure already reported.
    void startSuccessfully()
    {
        engine->setContentFilter(ContentFilter::display(screen));
        ASSERT_EQ(start(), std::nullopt);
        ASSERT_TRUE(engine->isCapturing());
    }
    // The stream the factory created last; null before any start has created one.
    std::shared_ptr<FakeCaptureStream> stream() const { return fakes.streamFactory->lastStream(); }
    // Builds a configuration without starting anything and without a source rect, so tests can
    // inspect the settings-to-configuration mapping directly.
    StreamConfiguration configuration() { return engine->makeRecordingConfiguration(settings, std::nullopt, 1920, 1080); }

    FakeCaptureServices fakes;
    std::shared_ptr<FakeMicrophoneAccess> microphone = std::make_shared<FakeMicrophoneAccess>();
    // Members are built in declaration order, so the engine is constructed after the fakes and the
    // microphone it uses and destroyed before them.
    std::unique_ptr<CaptureEngine> engine = std::make_unique<CaptureEngine>(fakes.services(), microphone);
    // Built for every test but attached only by tests that call setDelegate; the others run with
    // no delegate.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(*engine);
};

// The engine registers itself as a picker observer when constructed and unregisters when
// destroyed. The default picker configuration excludes the application's own bundle identifier.
TEST_F(CaptureEngineTest, ConfiguresAndObservesThePickerForItsWholeLife)
{
    const ContentPickerConfiguration configuration = fakes.picker->defaultConfiguration();
    EXPECT_TRUE(configuration.allowsChangingSelectedContent);
    EXPECT_EQ(configuration.allowedPickerModes, 21u);
    EXPECT_EQ(configuration.excludedBundleIDs, QStringList{AppInfo::defaultBundleIdentifier()});
    EXPECT_EQ(fakes.picker->observers().size(), 1);
    EXPECT_EQ(engine->picker(), fakes.picker);

    // Destroying the engine is what must empty the observer list.
    engine.reset();
    EXPECT_TRUE(fakes.picker->observers().isEmpty());

    // Without an application identifier nothing is excluded.
    AppInfo::overrideDictionary(QVariantMap{});
    // Built only so that its constructor configures the picker under the empty identity; TearDown
    // restores the dictionary afterwards.
    CaptureEngine anonymous(fakes.services(), microphone);
    EXPECT_TRUE(fakes.picker->defaultConfiguration().excludedBundleIDs.isEmpty());
}

// With no content filter, the start fails before any screen or microphone check runs and before
// anything is logged, even though microphone capture is on.
TEST_F(CaptureEngineTest, StartWithoutSelectionAsksNothing)
{
    settings.setCaptureMicrophone(true);
    const auto failure = start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, CaptureError(CaptureError::noContentFilterSelected));
    EXPECT_EQ(failure->localizedDescription(),
              "No content has been selected for capture. Please use the picker to select a window or display.");
    EXPECT_EQ(fakes.access->preflightCount, 0);
    EXPECT_EQ(microphone->statusReads(), 0);
    EXPECT_TRUE(engineLog().isEmpty());
}

TEST_F(CaptureEngineTest, MissingScreenPermissionIsRequestedAndFailsAtOnce)
{
    // The request is still made once, but its outcome is ignored: the start fails on the first
    // check, and the microphone is never consulted because the screen check comes first.
    fakes.access->granted = false;
    fakes.access->grantedOnRequest = true; // even a grant does not rescue this start
    settings.setCaptureMicrophone(true);
    engine->setContentFilter(ContentFilter::display(screen));

    const auto failure = start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, CaptureError(CaptureError::screenRecordingPermissionDenied));
    EXPECT_EQ(fakes.access->requestCount, 1);
    EXPECT_EQ(microphone->statusReads(), 0);
    EXPECT_TRUE(fakes.streamFactory->streams.isEmpty());
    EXPECT_EQ(engineLog(), QStringList{"Screen recording permission check: false"});
    EXPECT_FALSE(engine->isCapturing());
}

TEST_F(CaptureEngineTest, UndecidedMicrophoneWaitsForTheUsersAnswer)
{
    // Both answers run on one fixture, so the status and the filter are set again on each pass.
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted);
        microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
        settings.setCaptureMicrophone(true);
        engine->setContentFilter(ContentFilter::display(screen));

        // Not awaited yet: the start suspends on the microphone prompt, which lets the test
        // observe the waiting state before answering.
        auto starting = failureOf(engine->startCapture(settings, std::nullopt, 1920, 1080));
        EXPECT_TRUE(microphone->isWaitingForAnswer());
        EXPECT_FALSE(engine->isCapturing());
        microphone->answer(granted);
        const auto failure = QCoro::waitFor(std::move(starting));

        // The log records the status read before the prompt, so it says false even when the user
        // then grants access.
        EXPECT_TRUE(engineLog().contains("Microphone permission check: false"));
        if (granted) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_TRUE(engine->isCapturing());
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(*failure, CaptureError(CaptureError::microphonePermissionDenied));
            // A denial stops the start before any stream is made.
            EXPECT_TRUE(fakes.streamFactory->streams.isEmpty());
        }
    }
}

TEST_F(CaptureEngineTest, DeniedMicrophoneFailsWithoutAPrompt)
{
    // A status that is already denied fails at once; requests() staying at zero shows that no
    // prompt was raised.
    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    settings.setCaptureMicrophone(true);
    engine->setContentFilter(ContentFilter::display(screen));
    const auto failure = start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, CaptureError(CaptureError::microphonePermissionDenied));
    EXPECT_EQ(microphone->requests(), 0);
}

// The expected log lists the start sequence in order: screen permission, microphone permission,
// content listing and filter, stream creation, one line per added output, the configuration
// summary, then the stream start.
TEST_F(CaptureEngineTest, StartsTheStreamWithEveryStepLogged)
{
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);
    engine->setContentFilter(ContentFilter::display(screen));

    ASSERT_EQ(start(), std::nullopt);

    EXPECT_EQ(engineLog(), (QStringList{
                               "Screen recording permission check: true",
                               "Microphone permission check: true",
                               "Applying content filter settings...",
                               "Content filter applied, creating stream...",
                               "Added screen output",
                               "Added system audio output",
                               "Added microphone output (device: default)",
                               "Stream config - capturesAudio: true, captureMicrophone: true",
                               "Starting stream capture...",
                               "Stream capture started successfully",
                               "Capture started successfully",
                           }));
    EXPECT_TRUE(engine->isCapturing());
    ASSERT_TRUE(stream());
    EXPECT_EQ(engine->stream(), stream());
    EXPECT_EQ(stream()->startCount, 1);
    // The engine becomes the stream's delegate, which is how stop and presenter-overlay events
    // reach it.
    EXPECT_EQ(stream()->delegate(), engine.get());
    // Each output kind has its own serial queue with its own label.
    EXPECT_EQ(stream()->queueOf(StreamOutputType::screen)->label(), "com.quillenframer.videoSampleQueue");
    EXPECT_EQ(stream()->queueOf(StreamOutputType::audio)->label(), "com.quillenframer.audioSampleQueue");
    EXPECT_EQ(stream()->queueOf(StreamOutputType::microphone)->label(), "com.quillenframer.microphoneSampleQueue");

    const StreamConfiguration& config = stream()->configuration();
    EXPECT_EQ(config.width, 1920);
    EXPECT_EQ(config.height, 1080);
    EXPECT_TRUE(config.capturesAudio);
    EXPECT_TRUE(config.captureMicrophone);
    // With no chosen microphone the device ID stays unset, which the log shows as "default".
    EXPECT_EQ(config.microphoneCaptureDeviceID, std::nullopt);
    EXPECT_EQ(config.sampleRate, 48000);
    EXPECT_EQ(config.channelCount, 2);
    EXPECT_TRUE(config.showsCursor);
    EXPECT_EQ(config.presenterOverlayPrivacyAlertSetting, PresenterOverlayAlertSetting::system);

    // The stream captures the rebuilt display filter (ravelt's windows are hidden by
    // default); the selection itself is kept, carrying the menu-bar flag.
    EXPECT_NE(stream()->contentFilter(), engine->contentFilter());
    // A single content listing is made per start; the stream's filter is rebuilt from that
    // listing.
    EXPECT_EQ(fakes.shareableContent->callCount, 1);
}

// With both sound settings off, the microphone status is never read and neither audio output is
// added.
TEST_F(CaptureEngineTest, WithoutMicrophoneTheMicrophoneIsNeverLookedAt)
{
    engine->setContentFilter(ContentFilter::display(screen));
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(microphone->statusReads(), 0);
    EXPECT_FALSE(stream()->hasOutput(StreamOutputType::microphone));
    EXPECT_FALSE(stream()->hasOutput(StreamOutputType::audio));
    EXPECT_FALSE(stream()->configuration().captureMicrophone);
    EXPECT_FALSE(stream()->configuration().capturesAudio);
    EXPECT_TRUE(engineLog().contains("Stream config - capturesAudio: false, captureMicrophone: false"));
}

// A chosen microphone ID is passed through unchanged to the configuration and to the log line.
TEST_F(CaptureEngineTest, ChosenMicrophoneIsUsedAndNamed)
{
    settings.setCaptureMicrophone(true);
    settings.setSelectedMicrophoneID(QStringLiteral("alsa_input.usb-mic"));
    engine->setContentFilter(ContentFilter::display(screen));
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(stream()->configuration().microphoneCaptureDeviceID, "alsa_input.usb-mic");
    EXPECT_TRUE(engineLog().contains("Added microphone output (device: alsa_input.usb-mic)"));
}

TEST_F(CaptureEngineTest, FrameIntervalFollowsTheStoredRate)
{
    const struct {
        std::optional<qint64> stored;
        int32_t timescale;
    } cases[] = {{0, 120}, {24, 24}, {30, 30}, {60, 60}, {45, 60}, {std::nullopt, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or(-1));
        // A missing value is produced by removing the key, which is a different case from storing
        // 0.
        if (c.stored)
            settings.setFrameRateRawValue(*c.stored);
        else
            defaults.removeObject(QStringLiteral("frameRate"));
        const MediaTime interval = configuration().minimumFrameInterval;
        EXPECT_EQ(interval.value(), 1);
        EXPECT_EQ(interval.timescale(), c.timescale);
    }
}

// Without HDR, or with H.264, capture stays BGRA SDR. HDR without the platform preset picks the
// pixel format from the codec and uses the canonical display range. HDR with the preset takes the
// range from the preset, and the ProRes codecs still choose their own pixel format.
TEST_F(CaptureEngineTest, PixelFormatAndRangeFollowTheHDRPresetAndCodec)
{
    const auto presetConfiguration =
        StreamConfiguration::withPreset(StreamConfigurationPreset::hdrRecordingPreservedSDRHDR10);
    const struct {
        bool hdr;
        bool presetAvailable;
        QString codec;
        PixelFormat format;
        CaptureDynamicRange range;
    } cases[] = {
        {false, true, "H.265", PixelFormat::BGRA, CaptureDynamicRange::SDR},
        {true, true, "H.264", PixelFormat::BGRA, CaptureDynamicRange::SDR},
        {true, false, "H.265", PixelFormat::x420, CaptureDynamicRange::hdrCanonicalDisplay},
        {true, false, "ProRes 422", PixelFormat::x422, CaptureDynamicRange::hdrCanonicalDisplay},
        {true, false, "ProRes 4444", PixelFormat::RGhA, CaptureDynamicRange::hdrCanonicalDisplay},
        {true, false, "VP9", PixelFormat::x420, CaptureDynamicRange::hdrCanonicalDisplay},
        {true, true, "H.265", presetConfiguration.pixelFormat, presetConfiguration.captureDynamicRange},
        {true, true, "ProRes 422", PixelFormat::x422, presetConfiguration.captureDynamicRange},
        {true, true, "ProRes 4444", PixelFormat::RGhA, presetConfiguration.captureDynamicRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec.toStdString() + (c.hdr ? " HDR" : " SDR") + (c.presetAvailable ? " preset" : ""));
        // The override is global; TearDown resets it.
        PlatformFeatures::overrideHDRPreservingSDRPresetAvailable(c.presetAvailable);
        defaults.setBoolean(QStringLiteral("captureHDR"), c.hdr);
        defaults.setString(QStringLiteral("videoCodec"), c.codec);
        const StreamConfiguration config = configuration();
        EXPECT_EQ(config.pixelFormat, c.format);
        EXPECT_EQ(config.captureDynamicRange, c.range);
    }
}

// A source rect is set and logged only when one is passed; the log prints each value with six
// decimals.
TEST_F(CaptureEngineTest, SourceRectIsSetAndLoggedOnlyWhenGiven)
{
    EXPECT_EQ(configuration().sourceRect, std::nullopt);
    EXPECT_TRUE(engineLog().isEmpty());

    const auto config = engine->makeRecordingConfiguration(settings, Rect(10, 20, 640, 480), 1280, 960);
    EXPECT_EQ(config.sourceRect, Rect(10, 20, 640, 480));
    EXPECT_EQ(engineLog(), QStringList{"Source rect set: 10.000000,20.000000 640.000000x480.000000"});
}

TEST_F(CaptureEngineTest, DisplaySettingsReachTheConfiguration)
{
    settings.setShowCursor(false);
    settings.setPresenterOverlayEnabled(true);
    // Fractional sizes are truncated, not rounded: 1280.9 becomes 1280 and 720.5 becomes 720. An
    // enabled presenter overlay turns the alert setting from system to always.
    const StreamConfiguration config = engine->makeRecordingConfiguration(settings, std::nullopt, 1280.9, 720.5);
    EXPECT_EQ(config.width, 1280);
    EXPECT_EQ(config.height, 720);
    EXPECT_FALSE(config.showsCursor);
    EXPECT_EQ(config.presenterOverlayPrivacyAlertSetting, PresenterOverlayAlertSetting::always);
}

// The width of 1e12 is clamped to 16384, while the height of 1080.9 is only truncated to 1080.
TEST_F(CaptureEngineTest, TheStreamSizeIsLimitedToTheLargestPicture)
{
    engine->setContentFilter(ContentFilter::display(screen));
    ASSERT_EQ(QCoro::waitFor(failureOf(engine->startCapture(settings, std::nullopt, 1e12, 1080.9))), std::nullopt);
    EXPECT_EQ(stream()->configuration().width, 16384);
    EXPECT_EQ(stream()->configuration().height, 1080);
}

// Failures from the content listing, stream creation, adding an output and starting the stream are
// each returned unchanged, except that a missing stream becomes failedToCreateStream, and none of
// them writes an error log.
TEST_F(CaptureEngineTest, StartFailuresPassThroughAndAreNotLogged)
{
    const Error listingFailed = StreamError::make(StreamErrorCode::connectionLost);
    const Error addFailed = StreamError::make(StreamErrorCode::outputAlreadyAdded);
    const Error startFailed = StreamError::make(StreamErrorCode::failedToStart);
    // Whether the engine keeps the stream after the failure: once a stream has been created, a
    // later add-output or start failure leaves it in place.
    enum class Keeps { noStream, newStream };
    const struct {
        const char* name;
        std::function<void(FakeCaptureServices&)> arrange;
        Error expected;
        Keeps keeps;
    } cases[] = {
        {"listing", [&](FakeCaptureServices& f) { f.shareableContent->error = listingFailed; }, listingFailed,
         Keeps::noStream},
        {"no stream", [](FakeCaptureServices& f) { f.streamFactory->failsToMakeStreams = true; },
         CaptureError(CaptureError::failedToCreateStream), Keeps::noStream},
        {"add output", [&](FakeCaptureServices& f) { f.streamFactory->addOutputError = addFailed; }, addFailed,
         Keeps::newStream},
        {"start", [&](FakeCaptureServices& f) { f.streamFactory->startError = startFailed; }, startFailed,
         Keeps::newStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh services per case, so the failure arranged for one case cannot affect the next.
        FakeCaptureServices services;
        c.arrange(services);
        CaptureEngine failing(services.services(), microphone);
        failing.setContentFilter(ContentFilter::display(screen));
        // Cleared after construction, so only messages written by the start are checked.
        log->clear();

        const auto failure = QCoro::waitFor(failureOf(failing.startCapture(settings, std::nullopt, 1920, 1080)));
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, c.expected);
        EXPECT_FALSE(failing.isCapturing());
        EXPECT_EQ(failing.stream(), c.keeps == Keeps::newStream ? services.streamFactory->lastStream() : nullptr);
        EXPECT_TRUE(log->messages(QStringLiteral("CaptureEngine"), LogLevel::Error).isEmpty());
        // Nothing stops a stream that never started.
        EXPECT_EQ(QCoro::waitFor(failureOf(failing.stopCapture())), std::nullopt);
        // A stream that exists but never started must not be stopped.
        if (auto s = services.streamFactory->lastStream()) {
            EXPECT_EQ(s->stopCount, 0);
        }
    }
}

// Stopping while idle returns success, logs nothing and leaves the engine idle.
TEST_F(CaptureEngineTest, StopOnAnIdleEngineDoesNothing)
{
    EXPECT_EQ(QCoro::waitFor(failureOf(engine->stopCapture())), std::nullopt);
    EXPECT_TRUE(engineLog().isEmpty());
    EXPECT_FALSE(engine->isCapturing());
}

TEST_F(CaptureEngineTest, SuccessfulStopDropsTheStreamAndClearsPresenterOverlay)
{
    startSuccessfully();
    const auto running = stream();
    // Turns the presenter overlay on through the stream's video-effect event; the change takes
    // effect only once the posted work has run.
    running->emitVideoEffectStart();
    runPostedWork();
    ASSERT_TRUE(engine->isPresenterOverlayActive());

    // A successful stop stops the stream once, drops it and clears the overlay flag.
    EXPECT_EQ(QCoro::waitFor(failureOf(engine->stopCapture())), std::nullopt);
    EXPECT_EQ(running->stopCount, 1);
    EXPECT_FALSE(engine->isCapturing());
    EXPECT_EQ(engine->stream(), nullptr);
    EXPECT_FALSE(engine->isPresenterOverlayActive());
    EXPECT_EQ(engineLog().last(), "Capture stopped successfully");
}

// A failed stop returns the stream's error and leaves everything as it was: still capturing, same
// stream, overlay still on.
TEST_F(CaptureEngineTest, FailedStopKeepsCapturing)
{
    startSuccessfully();
    const Error stopFailed = StreamError::make(StreamErrorCode::connectionLost);
    stream()->stopError = stopFailed;
    stream()->emitVideoEffectStart();
    runPostedWork();

    EXPECT_EQ(QCoro::waitFor(failureOf(engine->stopCapture())), stopFailed);
    EXPECT_TRUE(engine->isCapturing());
    EXPECT_EQ(engine->stream(), stream());
    EXPECT_TRUE(engine->isPresenterOverlayActive());
}

TEST_F(CaptureEngineTest, PreparedSoundFollowsTheSoundSettingsUntilReleased)
{
    FakeCaptureStreamFactory& factory = *fakes.streamFactory;
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);
    settings.setSelectedMicrophoneID(QStringLiteral("usb-mic"));
    // Repeated preparation with unchanged settings keeps the single open preparation instead of
    // reopening it.
    engine->prepareSound(settings);
    engine->prepareSound(settings); // again, as when other content is chosen: nothing reopens
    ASSERT_EQ(factory.preparations.size(), 1);
    EXPECT_TRUE(factory.preparations[0].configuration.capturesAudio);
    EXPECT_TRUE(factory.preparations[0].configuration.captureMicrophone);
    EXPECT_EQ(factory.preparations[0].configuration.microphoneCaptureDeviceID, "usb-mic");
    EXPECT_EQ(factory.preparations[0].configuration.sampleRate, 48000);
    EXPECT_EQ(factory.preparations[0].configuration.channelCount, 2);

    // Each change of the sound settings closes what was open and opens what they ask for now.
    const struct {
        // Each row names a settings change, whether it opens a new preparation, and the sources
        // that should be wanted afterwards.
        const char* change;
        std::function<void()> apply;
        bool opens;
        bool audio;
        bool microphone;
        std::optional<QString> device;
    } changes[] = {
        {"other microphone", [&] { settings.setSelectedMicrophoneID(QStringLiteral("headset")); }, true, true, true,
         QStringLiteral("headset")},
        {"microphone off", [&] { settings.setCaptureMicrophone(false); }, true, true, false, std::nullopt},
        {"system audio off", [&] { settings.setCaptureSystemAudio(false); }, false, false, false, std::nullopt},
        {"system audio on", [&] { settings.setCaptureSystemAudio(true); }, true, true, false, std::nullopt},
        // Not allowed to listen yet: asking is left to the start.
        {"microphone on, undecided",
         [&] {
             microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
             settings.setCaptureMicrophone(true);
         },
         false, true, false, std::nullopt},
        {"microphone allowed", [&] { microphone->setStatus(MicrophoneAuthorizationStatus::authorized); }, true, true,
         true, QStringLiteral("headset")},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        const qsizetype before = factory.preparations.size();
        change.apply();
        // Changes take effect immediately through the engine watching the settings; nothing else
        // is called between apply() and this check.
        ASSERT_EQ(factory.preparations.size(), before + (change.opens ? 1 : 0));
        if (change.opens) {
            const StreamConfiguration& opened = factory.preparations.last().configuration;
            EXPECT_EQ(opened.capturesAudio, change.audio);
            EXPECT_EQ(opened.captureMicrophone, change.microphone);
            if (change.microphone) {
                EXPECT_EQ(opened.microphoneCaptureDeviceID, change.device);
            }
        }
        // At most one preparation is open, and only while a source is wanted. In the
        // undecided-microphone row, system audio keeps the earlier preparation open.
        EXPECT_EQ(factory.openPreparations(), change.audio || change.microphone ? 1 : 0);
    }
    // Sound preparation never prompts for microphone access; prompting happens only during a
    // start.
    EXPECT_EQ(microphone->requests(), 0);

    // After release, settings changes open nothing until prepareSound is called again.
    engine->releaseSound();
    EXPECT_EQ(factory.openPreparations(), 0);
    const qsizetype released = factory.preparations.size();
    settings.setCaptureMicrophone(false);
    settings.setCaptureSystemAudio(false);
    settings.setCaptureSystemAudio(true);
    EXPECT_EQ(factory.preparations.size(), released);
}

TEST_F(CaptureEngineTest, PreparedSoundIsOpenWhileARecordingStartsOrStopsAndClosesWhenIdle)
{
    FakeCaptureStreamFactory& factory = *fakes.streamFactory;
    settings.setCaptureSystemAudio(true);
    engine->prepareSound(settings);
    ASSERT_EQ(factory.openPreparations(), 1);

    // The fake stream pauses at start and stop until release(), so the test can look at the state
    // in between.
    factory.holdsStartAndStop = true;
    engine->setContentFilter(ContentFilter::display(screen));
    auto starting = failureOf(engine->startCapture(settings, std::nullopt, 1920, 1080));
    ASSERT_TRUE(stream()->isHeld());
    EXPECT_EQ(factory.openPreparations(), 1) << "closed before the recording's own sound flows";
    stream()->release();
    ASSERT_EQ(QCoro::waitFor(std::move(starting)), std::nullopt);
    // The preparation closes only once the recording's own start has completed.
    EXPECT_EQ(factory.openPreparations(), 0);
    factory.holdsStartAndStop = false;

    // Changes while recording open nothing next to the recording's own sources.
    settings.setCaptureMicrophone(true);
    EXPECT_EQ(factory.preparations.size(), 1);

    // Shortens the idle timeout so the wait loop below finishes quickly.
    engine->setSoundPreparationIdleTime(std::chrono::milliseconds(50));
    auto stopping = failureOf(engine->stopCapture());
    ASSERT_TRUE(stream()->isHeld());
    // Reopening waits until the stop completes, and then uses the current settings, which by now
    // include the microphone.
    EXPECT_EQ(factory.openPreparations(), 1) << "not open before the recording's own sources close";
    stream()->release();
    ASSERT_EQ(QCoro::waitFor(std::move(stopping)), std::nullopt);
    ASSERT_EQ(factory.preparations.size(), 2);
    EXPECT_TRUE(factory.preparations[1].configuration.captureMicrophone);
    EXPECT_EQ(factory.openPreparations(), 1);

    // Polls for up to five seconds; qWait processes events, so the engine's idle timer can fire.
    QElapsedTimer idle;
    idle.start();
    while (factory.openPreparations() > 0 && idle.elapsed() < 5000)
        QTest::qWait(10);
    EXPECT_EQ(factory.openPreparations(), 0);
    EXPECT_EQ(engineLog().last(), "Sound opened ahead of the recording closed: nothing was recorded");

    // A recording that stops by itself reopens them too.
    startSuccessfully();
    // A stream-reported stop reopens the preparation once the posted work runs.
    stream()->emitStopWithError(StreamError::make(StreamErrorCode::connectionLost));
    runPostedWork();
    EXPECT_EQ(factory.openPreparations(), 1);
}

// While idle, an update only stores the filter and logs nothing.
TEST_F(CaptureEngineTest, FilterUpdateWhileIdleOnlyStoresIt)
{
    const ContentFilterRef filter = ContentFilter::display(screen);
    EXPECT_EQ(QCoro::waitFor(failureOf(engine->updateContentFilter(filter))), std::nullopt);
    EXPECT_EQ(engine->contentFilter(), filter);
    EXPECT_TRUE(engineLog().isEmpty());
}

// While capturing, the given filter goes to the stream unchanged, with no new content listing.
TEST_F(CaptureEngineTest, FilterUpdateWhileCapturingReachesTheStreamAsItIs)
{
    startSuccessfully();
    const int listings = fakes.shareableContent->callCount;
    const ContentFilterRef area = ContentFilter::display(screen);
    EXPECT_EQ(QCoro::waitFor(failureOf(engine->updateContentFilter(area))), std::nullopt);
    EXPECT_EQ(stream()->updatedFilters, QList<ContentFilterRef>{area});
    EXPECT_EQ(fakes.shareableContent->callCount, listings);
    EXPECT_EQ(engineLog().last(), "Content filter updated");

    const Error updateFailed = StreamError::make(StreamErrorCode::invalidParameter);
    stream()->updateError = updateFailed;
    const ContentFilterRef other = ContentFilter::display(screen);
    // If the stream rejects the update, the error is returned, but the engine still keeps the new
    // filter as its selection while the stream keeps the old one.
    EXPECT_EQ(QCoro::waitFor(failureOf(engine->updateContentFilter(other))), updateFailed);
    EXPECT_EQ(engine->contentFilter(), other);
    EXPECT_EQ(stream()->contentFilter(), area);
}

TEST_F(CaptureEngineTest, DeactivatePicker)
{
    fakes.picker->setActive(true);
    // Deactivation turns the picker off and writes exactly one log line.
    engine->deactivatePicker();
    EXPECT_FALSE(fakes.picker->isActive());
    EXPECT_EQ(engineLog(), QStringList{"Picker deactivated"});
}

TEST_F(CaptureEngineTest, PickerChoiceIsHandledLaterOnTheMainThread)
{
    engine->setDelegate(delegate);
    startSuccessfully();
    fakes.picker->setActive(true);
    ShareableWindow window;
    window.windowID = 42;
    const ContentFilterRef chosen = ContentFilter::window(window);

    // The picker's choice is posted, so at first neither the selection nor the delegate has
    // changed.
    fakes.picker->choose(chosen);
    EXPECT_NE(engine->contentFilter(), chosen); // never inline
    EXPECT_TRUE(delegate->calls.empty());
    runPostedWork();

    // Once handled, the choice is stored before the delegate hears of it, and the picker is
    // deactivated.
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].name, "update");
    EXPECT_EQ(delegate->calls[0].filter, chosen);
    EXPECT_EQ(delegate->calls[0].engineFilter, chosen);
    EXPECT_EQ(engine->contentFilter(), chosen);
    EXPECT_FALSE(fakes.picker->isActive());
    EXPECT_EQ(engineLog().last(), "Content filter updated from picker");
    // The running stream keeps what it captures.
    EXPECT_TRUE(stream()->updatedFilters.isEmpty());
}

TEST_F(CaptureEngineTest, PickerCancelClearsAnEarlierChoice)
{
    engine->setDelegate(delegate);
    // Builds an earlier selection through the picker, so the cancel has something to clear.
    fakes.picker->choose(ContentFilter::display(screen));
    fakes.picker->setActive(true);
    fakes.picker->cancel();
    runPostedWork();

    EXPECT_EQ(engine->contentFilter(), nullptr);
    // The earlier choice produces the first "update" call; at the cancel, the delegate sees the
    // selection already cleared.
    ASSERT_EQ(delegate->calls.size(), 2u);
    EXPECT_EQ(delegate->calls[1].name, "cancel");
    EXPECT_EQ(delegate->calls[1].engineFilter, nullptr);
    EXPECT_FALSE(fakes.picker->isActive());
    EXPECT_EQ(engineLog().last(), "Picker cancelled, content filter cleared");
}

TEST_F(CaptureEngineTest, PickerStartFailureIsLoggedOnceAndChangesNothing)
{
    engine->setDelegate(delegate);
    const ContentFilterRef selection = ContentFilter::display(screen);
    engine->setContentFilter(selection);
    fakes.picker->setActive(true);
    // Cleared after activation, so only changes caused by the failure would be counted.
    fakes.picker->activeChanges.clear();

    // A picker that fails to start writes a single error line and changes neither the selection,
    // the picker's active state nor the delegate.
    fakes.picker->failToStart(StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("no chooser")));
    runPostedWork();

    const QStringList errors = log->messages(QStringLiteral("CaptureEngine"), LogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Picker failed to start: "));
    EXPECT_EQ(engineLog().size(), 1);
    EXPECT_EQ(engine->contentFilter(), selection);
    EXPECT_TRUE(fakes.picker->activeChanges.isEmpty());
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(CaptureEngineTest, StreamStopDropsTheStreamBeforeTellingTheDelegate)
{
    engine->setDelegate(delegate);
    startSuccessfully();
    stream()->emitVideoEffectStart();
    const Error stopped = StreamError::make(StreamErrorCode::userStopped);

    // From another thread, as the stream's own threads report it.
    std::thread([&] { stream()->emitStopWithError(stopped); }).join();
    EXPECT_TRUE(engine->isCapturing());
    runPostedWork();

    EXPECT_FALSE(engine->isCapturing());
    EXPECT_EQ(engine->stream(), nullptr);
    // Unlike stopCapture, a stream-reported stop leaves the presenter-overlay flag as it was.
    EXPECT_TRUE(engine->isPresenterOverlayActive());
    // The first call is the overlay change; the second is the stop, which arrives after the stream
    // has already been dropped.
    ASSERT_EQ(delegate->calls.size(), 2u);
    const auto& call = delegate->calls[1];
    EXPECT_EQ(call.name, "stop");
    EXPECT_EQ(call.error, stopped);
    EXPECT_FALSE(call.engineCapturing);
    EXPECT_FALSE(call.engineHasStream);
    EXPECT_EQ(log->messages(QStringLiteral("CaptureEngine"), LogLevel::Error),
              QStringList{"Stream stopped with error: " + stopped.localizedDescription()});
}

TEST_F(CaptureEngineTest, AStopReportedLateByAnEarlierStreamLeavesTheRunningOneAlone)
{
    engine->setDelegate(delegate);
    startSuccessfully();
    const auto earlier = stream();
    ASSERT_EQ(QCoro::waitFor(failureOf(engine->stopCapture())), std::nullopt);
    startSuccessfully();
    const auto current = stream();
    ASSERT_NE(earlier, current);

    // A stop reported by a stream that is no longer the current one is ignored: no state change
    // and no callback.
    earlier->emitStopWithError(StreamError::make(StreamErrorCode::connectionLost));
    runPostedWork();
    EXPECT_TRUE(engine->isCapturing());
    EXPECT_EQ(engine->stream(), current);
    EXPECT_TRUE(delegate->calls.empty());

    current->emitStopWithError(StreamError::make(StreamErrorCode::userStopped));
    runPostedWork();
    EXPECT_FALSE(engine->isCapturing());
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].name, "stop");
}

TEST_F(CaptureEngineTest, AnEngineDestroyedWhileItWaitsIsNotTouchedWhenTheWaitEnds)
{
    // Holds the start so the engine can be destroyed while it is suspended.
    fakes.streamFactory->holdsStartAndStop = true;
    engine->setContentFilter(ContentFilter::display(screen));
    auto starting = failureOf(engine->startCapture(settings, std::nullopt, 1920, 1080));
    ASSERT_TRUE(stream()->isHeld());
    engine.reset();
    stream()->release();
    // The pending start completes without error and does not log success, so the destroyed engine
    // is not touched.
    EXPECT_EQ(QCoro::waitFor(std::move(starting)), std::nullopt);
    EXPECT_FALSE(engineLog().contains("Stream capture started successfully"));

    // The same for a stop.
    fakes.streamFactory->holdsStartAndStop = false;
    engine = std::make_unique<CaptureEngine>(fakes.services(), microphone);
    startSuccessfully();
    // Set on the running stream itself, because the factory flag was off when this stream was
    // made.
    stream()->holdsStartAndStop = true;
    auto stopping = failureOf(engine->stopCapture());
    ASSERT_TRUE(stream()->isHeld());
    engine.reset();
    stream()->release();
    EXPECT_EQ(QCoro::waitFor(std::move(stopping)), std::nullopt);
    EXPECT_FALSE(engineLog().contains("Capture stopped successfully"));
}

TEST_F(CaptureEngineTest, PresenterOverlaySwitchesReachTheDelegateInOrder)
{
    engine->setDelegate(delegate);
    startSuccessfully();
    // Two on/off cycles, all emitted before any posted work runs.
    for (int i = 0; i < 2; ++i) {
        stream()->emitVideoEffectStart();
        stream()->emitVideoEffectStop();
    }
    EXPECT_TRUE(delegate->calls.empty());
    runPostedWork();

    // The four changes reach the delegate in emission order, and the engine's flag matches each
    // one when it arrives.
    ASSERT_EQ(delegate->calls.size(), 4u);
    const bool expected[] = {true, false, true, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(delegate->calls[i].active, expected[i]);
        EXPECT_EQ(delegate->calls[i].engineOverlayActive, expected[i]);
    }
    // Only the last four lines are compared; the start logged before them.
    const QStringList lines = engineLog().mid(engineLog().size() - 4);
    EXPECT_EQ(lines, (QStringList{"Presenter Overlay started", "Presenter Overlay stopped", "Presenter Overlay started",
                                  "Presenter Overlay stopped"}));
}

// Without a delegate, a stream stop and a picker choice still change the engine's state.
TEST_F(CaptureEngineTest, CallbacksWithoutADelegateStillChangeTheEngine)
{
    startSuccessfully();
    stream()->emitStopWithError(StreamError::make(StreamErrorCode::userStopped));
    fakes.picker->choose(ContentFilter::display(screen));
    runPostedWork();
    EXPECT_FALSE(engine->isCapturing());
    EXPECT_NE(engine->contentFilter(), nullptr);
}

TEST_F(CaptureEngineTest, CallbacksPostedBeforeTheEngineWentAreDropped)
{
    // Posts a choice and then destroys the engine, so the posted work runs after the engine is
    // gone.
    fakes.picker->choose(ContentFilter::display(screen));
    engine.reset();
    runPostedWork(); // must not touch the destroyed engine
}

class CaptureEngineRoutingTest : public CaptureEngineTest {
protected:
    void SetUp() override
    {
        // Both sound sources are enabled before starting, so all three outputs and their queues
        // exist.
        settings.setCaptureSystemAudio(true);
        settings.setCaptureMicrophone(true);
        startSuccessfully();
    }
    // Waits until every queue has delivered what was emitted so far.
    void drainQueues()
    {
        // An empty sync on each queue returns only after everything queued before it has run.
        for (StreamOutputType type : {StreamOutputType::screen, StreamOutputType::audio, StreamOutputType::microphone})
            stream()->queueOf(type)->sync([] {});
    }
    // The engine holds the writer only weakly; the test's shared_ptr is what keeps it alive.
    std::shared_ptr<RoutingRecorder> writer = std::make_shared<RoutingRecorder>();
};

TEST_F(CaptureEngineRoutingTest, EachKindReachesItsOwnEntryOnItsOwnQueue)
{
    engine->setSampleBufferDelegate(writer);
    stream()->emitSampleBuffer(StreamOutputType::screen, videoBuffer(1));
    stream()->emitSampleBuffer(StreamOutputType::audio, audioBuffer(2));
    stream()->emitSampleBuffer(StreamOutputType::microphone, audioBuffer(3));
    stream()->emitSampleBuffer(StreamOutputType::screen, videoBuffer(4));
    drainQueues();

    auto calls = writer->calls();
    // Sorted by timestamp because the queues run concurrently, so the recording order across
    // queues is not fixed.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].entry, "video");
    EXPECT_EQ(calls[0].queue, "com.quillenframer.videoSampleQueue");
    EXPECT_EQ(calls[1].entry, "audio");
    EXPECT_EQ(calls[1].queue, "com.quillenframer.audioSampleQueue");
    EXPECT_EQ(calls[2].entry, "microphone");
    EXPECT_EQ(calls[2].queue, "com.quillenframer.microphoneSampleQueue");
    EXPECT_EQ(calls[3].entry, "video");
    EXPECT_EQ(calls[3].queue, "com.quillenframer.videoSampleQueue");
}

TEST_F(CaptureEngineRoutingTest, InvalidBuffersNeverReachTheWriter)
{
    engine->setSampleBufferDelegate(writer);
    SampleBuffer invalidated = videoBuffer(1);
    // Both an invalidated buffer and a default-constructed one are filtered out before delivery.
    invalidated.invalidate();
    stream()->emitSampleBuffer(StreamOutputType::screen, invalidated);
    stream()->emitSampleBuffer(StreamOutputType::audio, SampleBuffer());
    stream()->emitSampleBuffer(StreamOutputType::microphone, SampleBuffer());
    drainQueues();
    EXPECT_TRUE(writer->calls().empty());
}

TEST_F(CaptureEngineRoutingTest, BuffersAreDroppedSilentlyWithoutAWriter)
{
    log->clear();
    // Emitted before any writer is set; this buffer is dropped, so the count below stays at one.
    stream()->emitSampleBuffer(StreamOutputType::screen, videoBuffer(1));
    drainQueues();

    engine->setSampleBufferDelegate(writer);
    stream()->emitSampleBuffer(StreamOutputType::screen, videoBuffer(2));
    drainQueues();
    EXPECT_EQ(writer->calls().size(), 1u);

    // A writer that is gone is not kept alive by the engine.
    const std::weak_ptr<RoutingRecorder> gone = writer;
    writer.reset();
    EXPECT_TRUE(gone.expired());
    stream()->emitSampleBuffer(StreamOutputType::audio, audioBuffer(3));
    drainQueues();
    // Neither the missing writer nor the expired one produces any log record.
    EXPECT_TRUE(log->records().empty());
}

TEST_F(CaptureEngineRoutingTest, BuffersInFlightAfterAStopAreStillRouted)
{
    engine->setSampleBufferDelegate(writer);
    const auto stopped = stream();
    ASSERT_EQ(QCoro::waitFor(failureOf(engine->stopCapture())), std::nullopt);
    // The writer still receives buffers from the stopped stream that arrive after the stop.
    stopped->emitSampleBuffer(StreamOutputType::screen, videoBuffer(1));
    stopped->queueOf(StreamOutputType::screen)->sync([] {});
    EXPECT_EQ(writer->calls().size(), 1u);
}

TEST(CaptureErrorTest, EveryCaseHasItsDescription)
{
    // Each code must have its exact text, return itself from captureCode(), and report the shared
    // error domain.
    const std::pair<CaptureError::Code, const char*> cases[] = {
        {CaptureError::noContentFilterSelected,
         "No content has been selected for capture. Please use the picker to select a window or display."},
        {CaptureError::failedToCreateStream, "Failed to create the capture stream."},
        {CaptureError::captureAlreadyRunning, "A capture session is already in progress."},
        {CaptureError::screenRecordingPermissionDenied,
         "Screen recording permission is required. ravelt records an X11 session whose display it can read: please "
         "run it in one."},
        {CaptureError::microphonePermissionDenied,
         "Microphone permission is required. Please make sure the sound server (PulseAudio or PipeWire) is running."},
    };
    for (const auto& [code, text] : cases) {
        const CaptureError error(code);
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(text));
        EXPECT_EQ(error.captureCode(), code);
        EXPECT_EQ(error.domain(), CaptureError::errorDomain());
    }
}

} // namespace
