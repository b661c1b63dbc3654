#pragma once

#include <QObject>
#include <QPointer>

namespace ravelt {

class GlobalShortcuts;
class SettingsStore;
class SettingsView;
class UpdaterService;

// Opens ravelt's settings window: made on the first show() with the process's about-window
// presenter and desktop, and brought to the front again by every later one. Closing the window
// only hides it. Main thread.
class SettingsWindowPresenter : public QObject {
    Q_OBJECT

public:
    // The shortcuts are those the application acts on, so that recording one pauses their grabs.
    SettingsWindowPresenter(SettingsStore& settings, UpdaterService& updaterService, GlobalShortcuts& shortcuts,
                            QObject* parent = nullptr);
    ~SettingsWindowPresenter() override;

    void show();
    // Nothing before the first show().
    SettingsView* window() const { return m_window; }

private:
    SettingsStore& m_settings;
    UpdaterService& m_updaterService;
    GlobalShortcuts& m_shortcuts;
    QPointer<SettingsView> m_window;
};

} // namespace ravelt
