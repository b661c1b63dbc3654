#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

namespace ravelt {

class GlobalShortcuts;
class SettingsStore;
class SettingsView;
class UlvinWindowPresenter;
class UpdaterService;
class Workspace;

// Opens ravelt's settings window: made on the first show() with the given about-window
// presenter and desktop, and brought to the front again by every later one. Closing the window
// only hides it. Main thread.
class SettingsWindowPresenter : public QObject {
    Q_OBJECT

public:
    // The shortcuts are those the application acts on, so that recording one pauses their grabs.
    SettingsWindowPresenter(SettingsStore& settings, UpdaterService& updaterService, GlobalShortcuts& shortcuts,
                            std::shared_ptr<Workspace> workspace, UlvinWindowPresenter& windowPresenter,
                            QObject* parent = nullptr);
    ~SettingsWindowPresenter() override;

    void show();
    // Nothing before the first show().
    SettingsView* window() const { return m_window; }

private:
    SettingsStore& m_settings;
    UpdaterService& m_updaterService;
    GlobalShortcuts& m_shortcuts;
    std::shared_ptr<Workspace> m_workspace;
    UlvinWindowPresenter& m_windowPresenter;
    QPointer<SettingsView> m_window;
};

} // namespace ravelt
