/*
 * Coordinates recording. It covers choosing content through the picker or a drawn area, starting
 * and stopping capture into the asset writer, and reporting the outcome through notifications,
 * properties and a running duration. startRecording walks a chain of awaits: stop the preview,
 * prepare the output file, start the writer, the camera and the capture engine. After each one it
 * checks that the model still exists and whether a stop arrived meanwhile. m_startInProgress,
 * m_stopRequested, m_writerFailureDuringStart and m_giveUpOutputFolder let endRecording and the
 * writer's failure handler reach a start that is still under way; that start settles through
 * finishStart and its startSettled signal. The capture engine and the preview service call back
 * into the model as delegates.
 */
#include "control/RecorderViewModel.h"

#include "control/AreaSelectionOverlay.h"
#include "control/NotificationService.h"
#include "control/PermissionService.h"
#include "control/RecordingOverlayCoordinator.h"
#include "control/SelectionBorderFrame.h"
#include "engine/AssetWriter.h"
#include "engine/AudioDeviceService.h"
#include "engine/CameraDeviceService.h"
#include "engine/CameraSession.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewService.h"
#include "engine/SettingsStore.h"
#include "platform/capture/StreamError.h"
#include "platform/core/DetachedWork.h"
#include "platform/core/FolderBookmark.h"
#include "platform/core/MainThread.h"
#include "platform/core/UserDefaults.h"
#include "platform/devices/MicrophoneAccess.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <utility>

namespace ravelt {

namespace {

// How long a start waits for the output folder: a folder on a network whose server has gone
// may never answer.
constexpr std::chrono::seconds kOutputFolderPatience{10};

// Returns UTF-8 bytes for the logger's %s arguments; callers read them with constData() within the
// same expression, while the array is alive.
QByteArray describe(const Error& error)
{
    return error.localizedDescription().toUtf8();
}

// A rectangle as the platform's debug text gives one: "(x, y, width, height)".
QByteArray debugText(const Rect& rect)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .toUtf8();
}

} // namespace

RecorderViewModel::RecorderViewModel(Environment environment, QObject* parent)
    : QObject(parent)
    , m_cameraSession(std::make_unique<CameraSession>())
    , m_areaSelectionOverlay(std::make_unique<AreaSelectionOverlay>())
    , m_selectionBorderFrame(std::make_unique<SelectionBorderFrame>())
    , m_recordingOverlay(std::make_unique<RecordingOverlayCoordinator>())
    , m_environment(std::move(environment))
{
    // Without a clock from the environment, the system clock is used; startTimer and
    // updateDuration call it without checking.
    if (!m_environment.clock)
        m_environment.clock = [] { return Clock::now(); };
    m_recordingTimer.setInterval(1000);
    m_recordingTimer.setTimerType(Qt::PreciseTimer);
    // Each timeout posts the update rather than calling it directly, and the QPointer drops a
    // posted update whose model is gone.
    connect(&m_recordingTimer, &QTimer::timeout, this, [this] {
        MainThread::post([self = QPointer<RecorderViewModel>(this)] {
            if (self)
                self->updateDuration();
        });
    });

    // The settings store is made before the preview service, which is given a pointer to it.
    m_settings = std::make_unique<SettingsStore>(*m_environment.defaults);
    m_audioDeviceService = std::make_unique<AudioDeviceService>();
    m_cameraDeviceService = std::make_unique<CameraDeviceService>();
    m_previewService = std::make_unique<PreviewService>(m_environment.captureServices, m_settings.get());
    m_notificationService =
        std::make_unique<NotificationService>(m_environment.notifications, m_environment.workspace);
    m_permissionService = std::make_unique<PermissionService>(
        m_environment.captureServices.access, m_environment.microphoneAccess, m_environment.workspace);
    m_captureEngine = std::make_unique<CaptureEngine>(m_environment.captureServices, m_environment.microphoneAccess);
    m_assetWriter = std::make_shared<AssetWriter>();

    // A shared_ptr whose deleter does nothing: the engine and the preview get the model as a
    // delegate in shared_ptr form without owning it. The destructor resets this handle.
    m_delegateHandle = std::shared_ptr<RecorderViewModel>(this, [](RecorderViewModel*) {});
    m_captureEngine->setDelegate(std::static_pointer_cast<CaptureEngineDelegate>(m_delegateHandle));
    m_captureEngine->setSampleBufferDelegate(m_assetWriter);
    // The writer's failure callback reaches the model only while the model exists.
    m_assetWriter->setWritingFailedHandler([self = QPointer<RecorderViewModel>(this)](const Error& error) {
        if (self)
            self->assetWriterDidFail(error);
    });
    m_previewService->setDelegate(std::static_pointer_cast<PreviewServiceDelegate>(m_delegateHandle));
}

RecorderViewModel::~RecorderViewModel()
{
    // The overlay's window refers to the view model; it goes first.
    m_recordingOverlay.reset();
    m_delegateHandle.reset();
}

// MARK: - Observable state

void RecorderViewModel::setState(RecordingState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void RecorderViewModel::setRecordingDuration(double seconds)
{
    if (m_recordingDuration == seconds)
        return;
    m_recordingDuration = seconds;
    Q_EMIT recordingDurationChanged();
}

// Unlike the other setters, this one emits even when the error is unchanged, so setting nullopt
// twice signals twice.
void RecorderViewModel::setLastError(const std::optional<Error>& error)
{
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void RecorderViewModel::setSelectedContentFilter(const ContentFilterRef& filter)
{
    if (m_selectedContentFilter == filter)
        return;
    m_selectedContentFilter = filter;
    // A new filter replaces the watch on its window, or ends the watch when the filter shows no
    // window.
    watchSelectedWindow();
    // Chosen content is usually recorded soon: its sound is opened now, so that the recording
    // has sound from its first moment without waiting for it.
    if (filter)
        m_captureEngine->prepareSound(*m_settings);
    else
        m_captureEngine->releaseSound();
    Q_EMIT selectedContentFilterChanged();
}

void RecorderViewModel::prepareToStart()
{
    // Reopens sound only when content is chosen and nothing is recording; otherwise it does
    // nothing.
    if (m_selectedContentFilter && m_state == RecordingState::idle)
        m_captureEngine->prepareSound(*m_settings);
}

void RecorderViewModel::setSelectedSourceRect(const std::optional<Rect>& rect)
{
    if (m_selectedSourceRect == rect)
        return;
    m_selectedSourceRect = rect;
    Q_EMIT selectedSourceRectChanged();
}

void RecorderViewModel::setSelectedScreenRect(const std::optional<Rect>& rect)
{
    if (m_selectedScreenRect == rect)
        return;
    m_selectedScreenRect = rect;
    Q_EMIT selectedScreenRectChanged();
}

void RecorderViewModel::setSelectedScreen(const std::optional<Screen>& screen)
{
    if (m_selectedScreen == screen)
        return;
    m_selectedScreen = screen;
    Q_EMIT selectedScreenChanged();
}

void RecorderViewModel::setPresenterOverlayActive(bool active)
{
    if (m_isPresenterOverlayActive == active)
        return;
    m_isPresenterOverlayActive = active;
    Q_EMIT isPresenterOverlayActiveChanged();
}

void RecorderViewModel::setVideoSize(const Size& size)
{
    if (m_videoSize == size)
        return;
    m_videoSize = size;
    Q_EMIT videoSizeChanged();
}

// MARK: - Recording lifecycle

QCoro::Task<> RecorderViewModel::startRecording()
{
    // The stopping state is refused too, since only idle passes.
    if (!m_selectedContentFilter || m_state != RecordingState::idle) {
        m_logger.error("Cannot start recording: no content selected or already recording");
        co_return;
    }

    m_recordingOverlay->hide();
    // The state turns to recording before the first await. A second start is therefore refused,
    // and stopRecording, which needs the recording state, can arrive while this start runs.
    setState(RecordingState::recording);
    setLastError(std::nullopt);
    // Fresh flags for this start. While it is in progress, endRecording sets m_stopRequested and
    // assetWriterDidFail sets m_writerFailureDuringStart.
    m_startInProgress = true;
    m_stopRequested = false;
    m_writerFailureDuringStart.reset();
    // The model may be gone when an await resumes: nothing of it is touched then.
    const QPointer<RecorderViewModel> self(this);

    m_logger.info("Starting recording sequence...");
    m_logger.info("Stopping any active live preview...");
    co_await m_previewService->stopPreview();
    if (!self)
        co_return;
    m_logger.info("Live preview stopped");
    // A stop that arrived during the await is honoured here, before anything of the recording
    // exists.
    if (m_stopRequested) {
        co_await abandonStart(false);
        co_return;
    }

    if (const ContentFilterRef filter = m_selectedContentFilter) {
        // A drawn area's source rect, when there is one, decides the size ahead of the filter's
        // content.
        setVideoSize(computeVideoSize(filter, m_selectedSourceRect, m_settings->captureNativeResolution(),
                                      Screen::primary()));
    }
    m_logger.info("Video size: %fx%f", m_videoSize.width, m_videoSize.height);

    // Failures are stored and handled after the try, because co_await cannot appear inside a catch
    // handler.
    std::optional<Error> writerStartFailure;
    try {
        // Nothing when a stop gave up the wait for the folder.
        if (const std::optional<QUrl> outputURL = co_await prepareOutputFile()) {
            m_assetWriter->setUp(*outputURL, *m_settings, m_videoSize.width, m_videoSize.height);
            co_await m_assetWriter->startWriting();
        }
    } catch (const Error& error) {
        writerStartFailure = error;
    }
    if (!self)
        co_return;
    // This is checked before the stop: a writer that could not start is reported even when a stop
    // was requested.
    if (writerStartFailure) {
        co_await failStart(*writerStartFailure);
        co_return;
    }
    if (m_stopRequested) {
        co_await abandonStart(false);
        co_return;
    }
    m_logger.info("AssetWriter ready");

    // The camera session runs only when the presenter overlay setting is on.
    if (m_settings->presenterOverlayEnabled()) {
        co_await m_cameraSession->start(m_settings->selectedCameraID());
        if (!self)
            co_return;
        if (m_stopRequested) {
            co_await abandonStart(false);
            co_return;
        }
    }

    m_logger.info("Starting capture engine...");
    std::optional<Error> captureFailure;
    try {
        co_await m_captureEngine->startCapture(*m_settings, m_selectedSourceRect, m_videoSize.width,
                                               m_videoSize.height);
    } catch (const Error& error) {
        captureFailure = error;
    }
    if (!self)
        co_return;
    if (captureFailure) {
        co_await failStart(*captureFailure);
        co_return;
    }
    // The writer reports a failure once, and may have done so while the start was under way.
    if (const std::optional<Error> writerFailure = std::exchange(m_writerFailureDuringStart, std::nullopt)) {
        co_await stopStartedCapture();
        if (!self)
            co_return;
        setPresenterOverlayActive(false);
        co_await failStart(*writerFailure);
        co_return;
    }
    if (m_stopRequested) {
        // true, because the capture has started and the abandon path must stop it.
        co_await abandonStart(true);
        co_return;
    }

    // The border and m_recordedScreenRect exist only for a drawn area, which has both rects;
    // picker content records neither.
    if (m_selectedSourceRect && m_selectedScreenRect) {
        m_recordedScreenRect = m_selectedScreenRect;
        m_selectionBorderFrame->hide();
        m_selectionBorderFrame->show(*m_selectedScreenRect);
    } else {
        m_recordedScreenRect.reset();
    }
    // Remembered so that later callbacks can tell the recorded content from content chosen
    // meanwhile.
    m_recordedContentFilter = m_selectedContentFilter;
    startTimer();
    m_logger.info("Recording started");
    finishStart();
}

// Clears both flags and emits startSettled, which a stop that arrived during the start is waiting
// on. Each failure, abandon and success path of a start calls it once.
void RecorderViewModel::finishStart()
{
    m_startInProgress = false;
    m_stopRequested = false;
    Q_EMIT startSettled();
}

std::optional<QString> RecorderViewModel::cancelWriter()
{
    // Cancels under the writer's own mutex. The result names a file that is kept, or is empty when
    // nothing is kept.
    const std::lock_guard<std::mutex> locked(m_assetWriter->lock);
    return m_assetWriter->cancel();
}

Error RecorderViewModel::cancelWriterAfter(const Error& failure)
{
    const std::optional<QString> keptFile = cancelWriter();
    // Example: a kept file /tmp/rec/a.mov turns the failure into keepingPart(failure, "a.mov");
    // with nothing kept, the failure is returned unchanged.
    return keptFile ? AssetWriterError::keepingPart(failure, QFileInfo(*keptFile).fileName()) : failure;
}

QCoro::Task<> RecorderViewModel::failStart(Error failure)
{
    // The state goes idle first, and finishStart runs before the wait for the writer, so a stop
    // waiting on startSettled resumes without waiting for the cancellation.
    setState(RecordingState::idle);
    // Whatever the writer has made of the file so far is no recording, unless it already plays.
    const Error error = cancelWriterAfter(failure);
    setLastError(error);
    m_cameraSession->stop();
    m_selectionBorderFrame->hide();
    stopOutputFolderAccess();
    m_logger.error("Failed to start recording: %s", describe(error).constData());
    m_notificationService->sendRecordingFailedNotification(error);
    finishStart();
    co_await m_assetWriter->waitUntilCancelled();
}

QCoro::Task<> RecorderViewModel::stopStartedCapture()
{
    // The logger is copied because the model may be gone when the stop resumes. A failure here is
    // only logged.
    const Logger logger = m_logger;
    try {
        co_await m_captureEngine->stopCapture();
    } catch (const Error& error) {
        logger.error("Failed to stop recording: %s", describe(error).constData());
    }
}

QCoro::Task<> RecorderViewModel::abandonStart(bool captureStarted)
{
    m_logger.info("Recording stopped before it had started");
    // Only a started capture needs stopping; the camera, the writer and folder access are undone
    // below in every case.
    if (captureStarted) {
        const QPointer<RecorderViewModel> self(this);
        co_await stopStartedCapture();
        if (!self)
            co_return;
    }
    m_cameraSession->stop();
    setPresenterOverlayActive(false);
    cancelWriter();
    m_selectionBorderFrame->hide();
    stopOutputFolderAccess();
    setState(RecordingState::idle);
    finishStart();
    co_await m_assetWriter->waitUntilCancelled();
}

void RecorderViewModel::setEndingRecording(bool ending)
{
    if (m_isEndingRecording == ending)
        return;
    m_isEndingRecording = ending;
    Q_EMIT isEndingRecordingChanged();
}

QCoro::Task<> RecorderViewModel::stopRecording()
{
    // Only a recording stops. Idle, and a stop already in the stopping state, return at once, so
    // repeated stops do nothing.
    if (m_state != RecordingState::recording)
        co_return;
    const QPointer<RecorderViewModel> self(this);
    setEndingRecording(true);
    co_await endRecording();
    if (self)
        setEndingRecording(false);
}

QCoro::Task<> RecorderViewModel::endRecording()
{
    setState(RecordingState::stopping);
    // The timer stops at once, so the shown duration freezes as soon as the stop is asked for.
    stopTimer();

    if (m_startInProgress) {
        // The start gives up at its next step and leaves nothing behind; a capture that waits
        // for its sound gives up at once.
        m_stopRequested = true;
        if (m_giveUpOutputFolder)
            m_giveUpOutputFolder();
        // The capture stop begins before the wait for the start to settle. The start's own ending
        // path then puts the state back to idle.
        QCoro::Task<> captureStop = m_captureEngine->stopCapture();
        co_await qCoro(this, &RecorderViewModel::startSettled);
        co_await std::move(captureStop);
        co_return;
    }

    // The recorded area's border and the recorded content are cleared before the stream stops.
    m_selectionBorderFrame->hide();
    m_recordedScreenRect.reset();
    m_recordedContentFilter.reset();

    const QPointer<RecorderViewModel> self(this);
    std::optional<Error> failure;
    try {
        co_await m_captureEngine->stopCapture();
    } catch (const Error& error) {
        failure = error;
    }
    if (!self)
        co_return;
    // The camera serves only this recording, whether or not the stream stopped cleanly.
    m_cameraSession->stop();
    setPresenterOverlayActive(false);
    // A stream that failed to stop goes straight to the failed-stop path without finishing the
    // file.
    if (failure) {
        co_await failStop(*failure);
        co_return;
    }

    QUrl url;
    try {
        url = co_await m_assetWriter->finishWriting();
    } catch (const Error& error) {
        failure = error;
    }
    if (!self)
        co_return;
    if (failure) {
        co_await failStop(*failure);
        co_return;
    }

    setState(RecordingState::idle);
    // The duration resets only on success; the failed path leaves the last value shown.
    setRecordingDuration(0);
    m_logger.info("Recording stopped and saved to: %s", url.fileName().toUtf8().constData());
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (!self)
        co_return;
    // The notification goes out only if the model still exists after the pause, and folder access
    // ends after it.
    m_notificationService->sendRecordingSavedNotification(url);
    stopOutputFolderAccess();
}

QCoro::Task<> RecorderViewModel::failStop(Error failure)
{
    // Unlike failStart, it touches neither the camera nor the border, which endRecording has
    // already dealt with.
    setState(RecordingState::idle);
    const Error error = cancelWriterAfter(failure);
    setLastError(error);
    stopOutputFolderAccess();
    m_notificationService->sendRecordingFailedNotification(error);
    m_logger.error("Failed to stop recording: %s", describe(error).constData());
    co_await m_assetWriter->waitUntilCancelled();
}

QCoro::Task<std::optional<QUrl>> RecorderViewModel::prepareOutputFile()
{
    // What the background work hands back: the free file's URL, its folder as a local path, and a
    // renewed bookmark when resolving produced one.
    struct OutputFile {
        QUrl url;
        QString folder;
        std::optional<QByteArray> renewedBookmark;
    };
    const std::optional<QByteArray> bookmark = m_settings->customOutputDirectoryBookmark();
    const QString name = m_settings->generateFilename();
    // The folder is resolved and reached on another thread, from copies of the bookmark and the
    // name, so a folder that does not answer blocks only that work.
    DetachedWork<OutputFile> question([bookmark, name] {
        const SettingsStore::ResolvedOutputDirectory resolved = SettingsStore::resolveOutputDirectory(bookmark);
        // Whether access starts does not matter here: a folder that cannot be written fails
        // the writer's start, which says why.
        if (bookmark)
            FolderBookmark::startAccessing(resolved.folder.toLocalFile());
        // A stop and a start within one second would give the same name: the new file never
        // replaces the earlier one.
        return OutputFile{SettingsStore::freeFileURL(resolved.folder, name), resolved.folder.toLocalFile(),
                          resolved.renewedBookmark};
    });
    question.giveUpAfter(kOutputFolderPatience);
    // Lets endRecording end this wait early; it is cleared once the wait returns.
    m_giveUpOutputFolder = [question]() mutable { question.giveUp(); };
    const QPointer<RecorderViewModel> self(this);
    const std::optional<OutputFile> file = co_await question;
    // A model that is gone yields nothing, and its members are not touched.
    if (!self)
        co_return std::nullopt;
    m_giveUpOutputFolder = nullptr;
    // No file means either a timeout or a give-up; m_stopRequested tells them apart.
    if (!file) {
        if (m_stopRequested)
            co_return std::nullopt;
        // The message names the bookmark's recorded path, or the default folder when no custom
        // folder is set. A bookmark without a recorded path leaves the name empty.
        const QString folder = bookmark ? FolderBookmark::recordedPath(*bookmark).value_or(QString())
                                        : SettingsStore::defaultOutputDirectory().toLocalFile();
        throw Error(AssetWriter::fileSystemErrorDomain(), ETIMEDOUT,
                    tr("The folder “%1” does not answer: recordings cannot start until its disk or network "
                       "answers again, or you choose another folder.")
                        .arg(folder));
    }
    if (bookmark) {
        // Access was started only for a bookmarked folder, so only that folder is recorded for
        // stopOutputFolderAccess.
        m_accessedOutputFolder = file->folder;
        // Unless another folder was chosen meanwhile.
        if (file->renewedBookmark && m_settings->customOutputDirectoryBookmark() == bookmark)
            m_settings->setCustomOutputDirectoryBookmark(*file->renewedBookmark);
    }
    co_return file->url;
}

void RecorderViewModel::stopOutputFolderAccess()
{
    // The folder the start gained access to, known without asking the disk again, which a
    // folder that stopped answering would freeze.
    if (const std::optional<QString> folder = std::exchange(m_accessedOutputFolder, std::nullopt))
        FolderBookmark::stopAccessing(*folder);
}

void RecorderViewModel::assetWriterDidFail(const Error& error)
{
    m_logger.error("Writing the recording failed: %s", describe(error).constData());
    // During a start the failure is held rather than acted on; startRecording checks it after
    // capture starts.
    if (m_startInProgress) {
        // The start takes the failed-start path once it has settled.
        m_writerFailureDuringStart = error;
        return;
    }
    // In the stopping or idle state, the ending already under way deals with the writer.
    if (m_state != RecordingState::recording)
        return;
    // Finishing fails with the same error, which takes the recording down the failed-stop path:
    // the user is told, and what reached the disk stays.
    MainThread::startTask([self = QPointer<RecorderViewModel>(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->stopRecording();
    });
}

// MARK: - Elapsed time

void RecorderViewModel::startTimer()
{
    // The start time comes from the environment clock; the first tick comes one second later.
    m_recordingStartTime = m_environment.clock();
    setRecordingDuration(0);
    m_recordingTimer.start();
}

void RecorderViewModel::stopTimer()
{
    m_recordingTimer.stop();
    m_recordingStartTime.reset();
}

void RecorderViewModel::updateDuration()
{
    // No start time means the timer was stopped, so a late posted tick does nothing.
    if (!m_recordingStartTime)
        return;
    // Example: 12.4 s after the start, this sets 12.4.
    const std::chrono::duration<double> elapsed = m_environment.clock() - *m_recordingStartTime;
    setRecordingDuration(elapsed.count());
}

QString RecorderViewModel::formatDuration(double seconds)
{
    // NaN, infinity, zero and negatives all give 0; fractions are dropped.
    const qint64 d = std::isfinite(seconds) && seconds > 0 ? qint64(seconds) : 0;
    // Examples: 754 gives "12:34", 59.9 gives "00:59" and 3725 gives "1:02:05"; hours appear only
    // from 3600 on.
    if (d < 3600)
        return QString::asprintf("%02lld:%02lld", (d % 3600) / 60, d % 60);
    return QString::asprintf("%lld:%02lld:%02lld", d / 3600, (d % 3600) / 60, d % 60);
}

Size RecorderViewModel::computeVideoSize(const ContentFilterRef& filter, const std::optional<Rect>& sourceRect,
                                         bool native, const std::optional<Screen>& mainScreen)
{
    // The engine drops the fraction of a size, so a whole number of pixels must not come out a
    // hair below itself after a fractional scale.
    const double filterScale = native && filter ? filter->pointPixelScale() : 1;
    // The first of these decides: a drawn source rect, then the filter's non-empty content rect,
    // then the main screen's frame, and finally 1920 by 1080.
    if (sourceRect)
        return {pixelsOf(sourceRect->width(), filterScale), pixelsOf(sourceRect->height(), filterScale)};
    if (filter) {
        const Rect content = filter->contentRect();
        if (content.width() > 0 && content.height() > 0)
            return {pixelsOf(content.width(), filterScale), pixelsOf(content.height(), filterScale)};
    }
    if (mainScreen) {
        // The screen's own scale factor applies only when native resolution is asked for.
        const double screenScale = native ? mainScreen->scaleFactor : 1;
        return {pixelsOf(mainScreen->frame.width(), screenScale), pixelsOf(mainScreen->frame.height(), screenScale)};
    }
    return {1920, 1080};
}

// MARK: - Content selection

QCoro::Task<> RecorderViewModel::toggleRecordingOrSelect()
{
    // A recording stops; chosen content starts recording; with nothing chosen, the user is asked
    // to choose, by area or through the picker.
    if (m_state == RecordingState::recording) {
        co_await stopRecording();
    } else if (m_selectedContentFilter) {
        co_await startRecording();
    } else {
        // Opened while the user chooses, so that the sound flows by the time Start is clicked.
        m_captureEngine->prepareSound(*m_settings);
        if (storedContentSelectionMode(*m_environment.defaults) == ContentSelectionMode::selectArea) {
            co_await startAreaSelection();
        } else {
            const std::shared_ptr<ContentPicker>& picker = m_captureEngine->picker();
            picker->setActive(true);
            picker->present();
        }
    }
}

QCoro::Task<std::optional<AreaSelectionResult>> RecorderViewModel::presentAreaSelection()
{
    // An area presenter given in the environment takes the place of the overlay.
    if (m_environment.presentAreaSelection)
        co_return co_await m_environment.presentAreaSelection();
    co_return co_await m_areaSelectionOverlay->present();
}

Rect RecorderViewModel::sourceRectForArea(const Rect& drawn, const Rect& screenFrame, double displayHeight,
                                          double scale)
{
    // Example: a screen frame at minY 0, a display height of 1080 and a drawn area at minY 100
    // that is 200 high give y = (0 - 100) + 1080 - 200 = 780.
    const double x = drawn.minX() - screenFrame.minX();
    const double y = (screenFrame.minY() - drawn.minY()) + displayHeight - drawn.height();
    // The size goes through evenPixelsOf at the scale and is divided back into points.
    return {x, y, evenPixelsOf(drawn.width(), scale) / scale, evenPixelsOf(drawn.height(), scale) / scale};
}

void RecorderViewModel::showRecordedAreaBorder()
{
    // Hidden first, then shown again only around the area that a start or a recording is using.
    m_selectionBorderFrame->hide();
    if (m_state != RecordingState::idle && m_recordedScreenRect)
        m_selectionBorderFrame->show(*m_recordedScreenRect);
}

QCoro::Task<> RecorderViewModel::startAreaSelection()
{
    m_selectionBorderFrame->hide();
    // The overlay resumes this even when it goes with the model.
    const QPointer<RecorderViewModel> self(this);
    const std::optional<AreaSelectionResult> result = co_await presentAreaSelection();
    if (!self)
        co_return;
    // While a recording runs, the border stays around what it records (nothing for content from
    // the picker), and a new area is kept for the next recording.
    const bool recordingRuns = m_state != RecordingState::idle;
    if (!result) {
        m_logger.info("Area selection cancelled");
        // Sound opened for choosing is released when the cancel leaves nothing chosen.
        if (!m_selectedContentFilter)
            m_captureEngine->releaseSound();
        showRecordedAreaBorder();
        co_return;
    }
    if (recordingRuns)
        showRecordedAreaBorder();
    else
        m_selectionBorderFrame->show(result->screenRect);

    std::optional<ShareableContent> content;
    std::optional<Error> failure;
    try {
        content = co_await m_environment.captureServices.shareableContent->currentContent();
    } catch (const Error& error) {
        failure = error;
    }
    if (!self)
        co_return;
    if (failure) {
        showRecordedAreaBorder();
        m_logger.error("Failed to get shareable content for area selection: %s", describe(*failure).constData());
        co_return;
    }

    // The display is found by the screen's display number in the current shareable content.
    const std::optional<ShareableDisplay> display = content->displayWithID(result->screen.displayNumber);
    if (!display) {
        showRecordedAreaBorder();
        m_logger.error("Could not find SCDisplay for selected screen");
        co_return;
    }

    const ContentFilterRef filter = ContentFilter::display(*display);
    const Rect sourceRect =
        sourceRectForArea(result->screenRect, result->screen.frame, display->height(), result->screen.scaleFactor);

    // Kept to be put back when the engine refuses the new filter.
    const ContentFilterRef previousEngineFilter = m_captureEngine->contentFilter();
    // All four selection values are kept so that a refused filter can roll them back together.
    const ContentFilterRef previousFilter = m_selectedContentFilter;
    const std::optional<Rect> previousSourceRect = m_selectedSourceRect;
    const std::optional<Rect> previousScreenRect = m_selectedScreenRect;
    const std::optional<Screen> previousScreen = m_selectedScreen;

    // The engine's filter is cleared while the selection changes; the rollback restores the one
    // saved above.
    m_captureEngine->setContentFilter(nullptr);
    setSelectedSourceRect(sourceRect);
    setSelectedScreenRect(result->screenRect);
    setSelectedScreen(result->screen);
    setSelectedContentFilter(filter);

    if (recordingRuns) {
        // The running stream keeps its content; the engine holds the filter for the next start.
        m_captureEngine->setContentFilter(filter);
    } else {
        // Only when nothing is recording does the engine take the filter now, and it may refuse
        // it.
        try {
            co_await m_captureEngine->updateContentFilter(filter);
        } catch (const Error& error) {
            failure = error;
        }
    }
    if (!self)
        co_return;
    if (failure) {
        // The old values are restored in the same order as the change, with the filter last, so
        // its sound and window watch follow the old selection.
        setSelectedSourceRect(previousSourceRect);
        setSelectedScreenRect(previousScreenRect);
        setSelectedScreen(previousScreen);
        setSelectedContentFilter(previousFilter);
        m_captureEngine->setContentFilter(previousEngineFilter);
        showRecordedAreaBorder();
        m_logger.error("Failed to get shareable content for area selection: %s", describe(*failure).constData());
        co_return;
    }
    m_logger.info("Area selected: sourceRect=%s, display=%u", debugText(sourceRect).constData(),
                  unsigned(display->displayID));

    // The preview takes the new filter and rect, and a still thumbnail is taken before the overlay
    // opens.
    m_previewService->setCurrentFilter(filter);
    m_previewService->setCurrentSourceRect(sourceRect);
    co_await m_previewService->captureStaticThumbnail(filter, sourceRect);
    if (self)
        m_recordingOverlay->show(this, m_selectedScreen);
}

QCoro::Task<> RecorderViewModel::clearSelection()
{
    // The rects and the screen are cleared before the filter; the border then returns only around
    // a recording's area.
    setSelectedSourceRect(std::nullopt);
    setSelectedScreenRect(std::nullopt);
    setSelectedScreen(std::nullopt);
    setSelectedContentFilter(nullptr);
    showRecordedAreaBorder();
    m_recordingOverlay->hide();
    co_await clearPreview();
}

QCoro::Task<> RecorderViewModel::clearPreview()
{
    const QPointer<RecorderViewModel> self(this);
    co_await m_previewService->stopPreview();
    // The image is emptied only if the model survived the preview stop.
    if (self)
        m_previewService->setPreviewImage(QImage());
}

QCoro::Task<> RecorderViewModel::requestLaunchPermissions()
{
    // The microphone is asked for only when the settings capture it.
    co_await m_permissionService->requestPermissions(m_settings->captureMicrophone());
}

// MARK: - Engine and preview callbacks

void RecorderViewModel::captureEngineDidUpdateContentFilter(const ContentFilterRef& filter)
{
    // Picker content has no drawn area, so the area fields are cleared before the filter is set.
    setSelectedSourceRect(std::nullopt);
    setSelectedScreenRect(std::nullopt);
    setSelectedScreen(std::nullopt);
    showRecordedAreaBorder();
    setSelectedContentFilter(filter);
    m_logger.info("Content filter updated");

    // The thumbnail is taken in a task that holds its own copy of the filter, so this callback
    // returns at once.
    MainThread::startTask([self = QPointer<RecorderViewModel>(this), filter]() -> QCoro::Task<> {
        if (!self)
            co_return;
        PreviewService& preview = *self->m_previewService;
        preview.setCurrentFilter(filter);
        preview.setCurrentSourceRect(std::nullopt);
        co_await preview.captureStaticThumbnail(filter, std::nullopt);
    });
    // On the screen of what was chosen, so that it opens at the tray item on that screen.
    m_recordingOverlay->show(this, filter ? RecordingOverlayCoordinator::screenShowing(*filter) : std::nullopt);
}

void RecorderViewModel::captureEngineDidCancelPicker()
{
    m_logger.info("Picker was cancelled, clearing selection and preview");
    setSelectedContentFilter(nullptr);
    m_captureEngine->releaseSound();
    m_recordingOverlay->hide();
    MainThread::startTask([self = QPointer<RecorderViewModel>(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->clearPreview();
    });
}

void RecorderViewModel::captureEngineDidStop(const std::optional<Error>& error)
{
    // A share ended by the user is not shown as an error; lost content is remembered for after the
    // stop.
    const bool userEndedShare = error && StreamError::is(*error, StreamErrorCode::userStopped);
    const bool contentGone = error && StreamError::is(*error, StreamErrorCode::contentUnavailable);
    if (error && !userEndedShare) {
        setLastError(error);
        m_logger.error("Capture stopped with error: %s", describe(*error).constData());
    }
    // Outside a recording, the error is only recorded.
    if (m_state != RecordingState::recording)
        return;
    if (userEndedShare)
        m_logger.info("User stopped sharing via system UI, saving recording...");
    else
        m_logger.error("Stream stopped unexpectedly, attempting to save recording...");
    MainThread::startTask([self = QPointer<RecorderViewModel>(this), contentGone]() -> QCoro::Task<> {
        if (!self)
            co_return;
        // Read before stopRecording, which clears m_recordedContentFilter.
        const ContentFilterRef recorded = self->m_recordedContentFilter;
        co_await self->stopRecording();
        // What the recording showed cannot be recorded again; content chosen meanwhile can.
        if (self && contentGone && recorded && self->m_selectedContentFilter == recorded) {
            self->m_logger.info("The recorded content is gone, clearing selection");
            self->forgetSelectedContent();
        }
    });
}

void RecorderViewModel::captureEnginePresenterOverlayDidChange(bool active)
{
    setPresenterOverlayActive(active);
    m_logger.info("Presenter Overlay %s", active ? "activated" : "deactivated");
}

void RecorderViewModel::previewServiceDidStopSharing()
{
    m_logger.info("User stopped sharing via system UI, clearing selection");
    forgetSelectedContent();
}

void RecorderViewModel::forgetSelectedContent()
{
    setSelectedContentFilter(nullptr);
    m_captureEngine->setContentFilter(nullptr);
    // The engine's filter and the picker go too, so nothing can start from the forgotten content.
    m_captureEngine->deactivatePicker();
    // Its Start button would start what is no longer there.
    m_recordingOverlay->hide();
}

void RecorderViewModel::watchSelectedWindow()
{
    // Any earlier watch ends first; only a filter that shows a window gets a new one.
    m_selectedWindowWatch.reset();
    const ContentFilterRef filter = m_selectedContentFilter;
    if (!filter || !filter->window())
        return;
    m_selectedWindowWatch = m_environment.captureServices.shareableContent->watchWindow(
        *filter->window(), [self = QPointer<RecorderViewModel>(this), filter] {
            if (self)
                self->selectedWindowDidClose(filter);
        });
}

void RecorderViewModel::selectedWindowDidClose(const ContentFilterRef& filter)
{
    // A window being recorded ends its recording, which forgets it once it is saved.
    if (filter != m_selectedContentFilter || filter == m_recordedContentFilter)
        return;
    m_logger.info("The chosen window has closed, clearing selection");
    forgetSelectedContent();
    MainThread::startTask([self = QPointer<RecorderViewModel>(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->clearPreview();
    });
}

} // namespace ravelt
