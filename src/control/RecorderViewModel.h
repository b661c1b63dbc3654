#pragma once

#include "control/AreaSelectionResult.h"
#include "engine/CaptureEngineDelegate.h"
#include "engine/PreviewServiceDelegate.h"
#include "platform/capture/CaptureServices.h"
#include "platform/capture/ContentFilter.h"
#include "platform/core/Error.h"
#include "platform/core/Geometry.h"
#include "platform/core/Logger.h"
#include "platform/core/Screen.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ravelt {

class AreaSelectionOverlay;
class AssetWriter;
class AudioDeviceService;
class CameraDeviceService;
class CameraSession;
class CaptureEngine;
class MicrophoneAccess;
class NotificationService;
class Notifications;
class PermissionService;
class PreviewService;
class RecordingOverlayCoordinator;
class SelectionBorderFrame;
class SettingsStore;
class UserDefaults;
class Workspace;

// The one object that runs recordings: it owns the settings, every engine service, the screen
// overlays and the notification and permission services, holds what the tray views show, and
// carries out what they, the shortcuts and the engine's callbacks ask. Main thread only. Its
// operations never throw: failures become lastError, log lines and notifications.
class RecorderViewModel : public QObject, public CaptureEngineDelegate, public PreviewServiceDelegate {
    Q_OBJECT
    Q_PROPERTY(RecordingState state READ state NOTIFY stateChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(QString formattedDuration READ formattedDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(std::optional<ravelt::Error> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(ravelt::ContentFilterRef selectedContentFilter READ selectedContentFilter NOTIFY
                   selectedContentFilterChanged)
    Q_PROPERTY(std::optional<ravelt::Rect> selectedSourceRect READ selectedSourceRect NOTIFY selectedSourceRectChanged)
    Q_PROPERTY(std::optional<ravelt::Rect> selectedScreenRect READ selectedScreenRect NOTIFY selectedScreenRectChanged)
    Q_PROPERTY(std::optional<ravelt::Screen> selectedScreen READ selectedScreen NOTIFY selectedScreenChanged)
    Q_PROPERTY(bool isPresenterOverlayActive READ isPresenterOverlayActive NOTIFY isPresenterOverlayActiveChanged)
    Q_PROPERTY(ravelt::Size videoSize READ videoSize NOTIFY videoSizeChanged)

public:
    enum class RecordingState : quint8 { idle, recording, stopping };
    Q_ENUM(RecordingState)

    using Clock = std::chrono::steady_clock;

    // What the services are built on: the desktop's own, made once at the program's start, or
    // fakes in tests.
    struct Environment {
        UserDefaults* defaults = nullptr;
        CaptureServices captureServices;
        std::shared_ptr<MicrophoneAccess> microphoneAccess;
        std::shared_ptr<Notifications> notifications;
        std::shared_ptr<Workspace> workspace;
        // Lets the user draw an area; empty: the view model's own area-selection overlay.
        std::function<QCoro::Task<std::optional<AreaSelectionResult>>()> presentAreaSelection;
        // The elapsed time's clock; empty: the monotonic system clock.
        std::function<Clock::time_point()> clock;
    };

    explicit RecorderViewModel(Environment environment, QObject* parent = nullptr);
    ~RecorderViewModel() override;

    RecordingState state() const { return m_state; }
    double recordingDuration() const { return m_recordingDuration; }
    QString formattedDuration() const { return formatDuration(m_recordingDuration); }
    const std::optional<Error>& lastError() const { return m_lastError; }
    const ContentFilterRef& selectedContentFilter() const { return m_selectedContentFilter; }
    const std::optional<Rect>& selectedSourceRect() const { return m_selectedSourceRect; }
    const std::optional<Rect>& selectedScreenRect() const { return m_selectedScreenRect; }
    const std::optional<Screen>& selectedScreen() const { return m_selectedScreen; }
    bool isPresenterOverlayActive() const { return m_isPresenterOverlayActive; }
    Size videoSize() const { return m_videoSize; }
    // A stop is under way: from the request until the user has been told of its outcome, which
    // comes after the state went back to idle.
    bool isEndingRecording() const { return m_isEndingRecording; }

    SettingsStore& settings() const { return *m_settings; }
    AudioDeviceService& audioDeviceService() const { return *m_audioDeviceService; }
    CameraDeviceService& cameraDeviceService() const { return *m_cameraDeviceService; }
    PreviewService& previewService() const { return *m_previewService; }
    NotificationService& notificationService() const { return *m_notificationService; }
    PermissionService& permissionService() const { return *m_permissionService; }
    CaptureEngine& captureEngine() const { return *m_captureEngine; }
    AssetWriter& assetWriter() const { return *m_assetWriter; }
    CameraSession& cameraSession() const { return *m_cameraSession; }
    AreaSelectionOverlay& areaSelectionOverlay() const { return *m_areaSelectionOverlay; }
    SelectionBorderFrame& selectionBorderFrame() const { return *m_selectionBorderFrame; }
    RecordingOverlayCoordinator& recordingOverlay() const { return *m_recordingOverlay; }

    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording();
    QCoro::Task<> toggleRecordingOrSelect();
    QCoro::Task<> startAreaSelection();
    QCoro::Task<> clearSelection();
    QCoro::Task<> requestLaunchPermissions();
    // The user is about to start (the panel opened): the chosen content's sound, closed after
    // some idle time, is opened again.
    void prepareToStart();

    // "mm:ss" below an hour, "h:mm:ss" from then on, of whole seconds.
    static QString formatDuration(double seconds);
    // The output size of a recording, in pixels with native resolution and in points
    // otherwise: the drawn area's, else the content's, else the main screen's, else 1920×1080.
    static Size computeVideoSize(const ContentFilterRef& filter, const std::optional<Rect>& sourceRect, bool native,
                                 const std::optional<Screen>& mainScreen);
    // The part of the display to record for an area drawn on a screen: top-left origin within
    // the display, in points, and width and height an even number of pixels.
    static Rect sourceRectForArea(const Rect& drawn, const Rect& screenFrame, double displayHeight, double scale);

    // CaptureEngineDelegate
    void captureEngineDidUpdateContentFilter(const ContentFilterRef& filter) override;
    void captureEngineDidCancelPicker() override;
    void captureEngineDidStop(const std::optional<Error>& error) override;
    void captureEnginePresenterOverlayDidChange(bool active) override;
    // PreviewServiceDelegate
    void previewServiceDidStopSharing() override;

Q_SIGNALS:
    void stateChanged();
    void recordingDurationChanged();
    void lastErrorChanged();
    void selectedContentFilterChanged();
    void selectedSourceRectChanged();
    void selectedScreenRectChanged();
    void selectedScreenChanged();
    void isPresenterOverlayActiveChanged();
    void videoSizeChanged();
    // A start has come to its end, running or not.
    void startSettled();
    void isEndingRecordingChanged();

private:
    void setState(RecordingState state);
    void setRecordingDuration(double seconds);
    void setLastError(const std::optional<Error>& error);
    void setSelectedContentFilter(const ContentFilterRef& filter);
    void setSelectedSourceRect(const std::optional<Rect>& rect);
    void setSelectedScreenRect(const std::optional<Rect>& rect);
    void setSelectedScreen(const std::optional<Screen>& screen);
    void setPresenterOverlayActive(bool active);
    void setVideoSize(const Size& size);
    void setEndingRecording(bool ending);

    void startTimer();
    void stopTimer();
    void updateDuration();
    // The file the recording goes to: a free name in the output folder, whose access starts.
    // The disk is asked away from the main thread, which a folder on a network whose server
    // has gone would freeze. Throws when the folder has not answered within a bound; nothing
    // when a stop gave up the wait.
    QCoro::Task<std::optional<QUrl>> prepareOutputFile();
    void stopOutputFolderAccess();
    // Gives the path of the unfinished file when the writer kept it.
    std::optional<QString> cancelWriter();
    // Cancels the writer after a failure; gives the failure as the user is told it, which names
    // the unfinished file when it was kept because it plays.
    Error cancelWriterAfter(const Error& failure);
    // A start or stop that fails, or a start given up, ends once the writer has deleted what
    // it does not keep.
    QCoro::Task<> failStart(Error failure);
    // Stops the capture of a start that does not go on; a failure is only logged.
    QCoro::Task<> stopStartedCapture();
    QCoro::Task<> abandonStart(bool captureStarted);
    void finishStart();
    // The stop itself, from the end of the capture to the notification of its outcome.
    QCoro::Task<> endRecording();
    QCoro::Task<> failStop(Error failure);
    void assetWriterDidFail(const Error& error);
    // Hides the border, unless a recording of a drawn area runs: the border stays around what
    // is being recorded, whatever is chosen meanwhile.
    void showRecordedAreaBorder();
    QCoro::Task<std::optional<AreaSelectionResult>> presentAreaSelection();
    // The chosen content is gone, or its sharing ended: nothing stays chosen to start.
    void forgetSelectedContent();
    // Watches the chosen window, if a window is chosen, so that it is forgotten when it closes.
    void watchSelectedWindow();
    void selectedWindowDidClose(const ContentFilterRef& filter);
    // Stops the live preview and lets go of its picture.
    QCoro::Task<> clearPreview();

    RecordingState m_state = RecordingState::idle;
    double m_recordingDuration = 0;
    std::optional<Error> m_lastError;
    ContentFilterRef m_selectedContentFilter;
    std::shared_ptr<void> m_selectedWindowWatch;
    std::optional<Rect> m_selectedSourceRect;
    std::optional<Rect> m_selectedScreenRect;
    std::optional<Screen> m_selectedScreen;
    bool m_isPresenterOverlayActive = false;

    std::unique_ptr<CameraSession> m_cameraSession;
    Logger m_logger{QStringLiteral("RecorderViewModel")};
    QTimer m_recordingTimer;
    std::optional<Clock::time_point> m_recordingStartTime;
    Size m_videoSize;
    // The drawn area of the running recording: the border stays around what is recorded.
    std::optional<Rect> m_recordedScreenRect;
    // The content of the running recording.
    ContentFilterRef m_recordedContentFilter;
    // A start is between its first and last step; a stop meanwhile asks it to give up.
    bool m_startInProgress = false;
    bool m_stopRequested = false;
    bool m_isEndingRecording = false;
    // What the writer reported while a start was under way.
    std::optional<Error> m_writerFailureDuringStart;
    // Ends a start's wait for the output folder; empty while it does not wait.
    std::function<void()> m_giveUpOutputFolder;
    // The custom folder whose access the running recording started.
    std::optional<QString> m_accessedOutputFolder;

    std::unique_ptr<AreaSelectionOverlay> m_areaSelectionOverlay;
    std::unique_ptr<SelectionBorderFrame> m_selectionBorderFrame;
    std::unique_ptr<RecordingOverlayCoordinator> m_recordingOverlay;
    Environment m_environment;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<AudioDeviceService> m_audioDeviceService;
    std::unique_ptr<CameraDeviceService> m_cameraDeviceService;
    std::unique_ptr<PreviewService> m_previewService;
    std::unique_ptr<NotificationService> m_notificationService;
    std::unique_ptr<PermissionService> m_permissionService;
    std::unique_ptr<CaptureEngine> m_captureEngine;
    std::shared_ptr<AssetWriter> m_assetWriter;
    // The engine and the preview hold the view model weakly through this handle.
    std::shared_ptr<RecorderViewModel> m_delegateHandle;
};

} // namespace ravelt
