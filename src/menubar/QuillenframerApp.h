#pragma once

#include "control/RecorderViewModel.h"
#include "platform/core/Logger.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <memory>

namespace ravelt {

class GlobalShortcuts;
class MenuBarExtra;
class NotificationsInFlight;
class SettingsWindowPresenter;
class UlvinWindowPresenter;
class UpdaterService;

// The application: the one view model and the one update service for the life of the
// process, the tray item with its panel, the launch task and the global shortcuts, and a quit
// that first saves a running recording. Every window gets the desktop's services from the
// environment it is given, so that tests can give fakes. Main thread.
class QuillenframerApp : public QObject {
    Q_OBJECT
public:
    // How long a quit waits for a running recording to be saved, and then for the
    // notifications on their way.
    static constexpr std::chrono::seconds finishRecordingLimit{20};
    static constexpr std::chrono::seconds notificationsLimit{3};

    QuillenframerApp(RecorderViewModel::Environment environment, GlobalShortcuts& shortcuts,
                     QObject* parent = nullptr);
    ~QuillenframerApp() override;

    RecorderViewModel& viewModel() const { return *m_viewModel; }
    UpdaterService& updaterService() const { return *m_updaterService; }
    SettingsWindowPresenter& settingsWindow() const { return *m_settingsWindow; }
    MenuBarExtra& menuBarExtra() const { return *m_menuBarExtra; }
    UlvinWindowPresenter& windowPresenter() const { return *m_windowPresenter; }

    // Once the event loop runs: the welcome window on the first run.
    void applicationDidFinishLaunching();
    // Asks for the permissions, then makes the shortcuts act. Registers them once per process,
    // however often it runs.
    QCoro::Task<> runLaunchTasks();
    // Saves a running recording, or lets one being saved be announced (waiting at most
    // finishRecordingLimit, then notificationsLimit for the notification), then readyToQuit.
    QCoro::Task<> terminate();

    void openSettings();
    void showOnboarding();
    void showAbout();

signals:
    // Nothing is left to finish: the process may end.
    void readyToQuit();

private:
    void registerShortcuts();
    // A recording that is running or stopping comes to its end, its outcome notified.
    QCoro::Task<> finishRecording();

    // The desktop's notifications, counted on their way.
    std::shared_ptr<NotificationsInFlight> m_notifications;
    RecorderViewModel::Environment m_environment;
    GlobalShortcuts& m_shortcuts;
    std::unique_ptr<RecorderViewModel> m_viewModel;
    std::unique_ptr<UpdaterService> m_updaterService;
    std::unique_ptr<UlvinWindowPresenter> m_windowPresenter;
    std::unique_ptr<SettingsWindowPresenter> m_settingsWindow;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    bool m_shortcutsRegistered = false;
    bool m_terminating = false;
    Logger m_logger{QStringLiteral("App")};
};

} // namespace ravelt
