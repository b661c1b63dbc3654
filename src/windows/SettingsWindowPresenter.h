#pragma once

#include <QObject>
#include <QPointer>

namespace ravelt {

class SettingsStore;
class SettingsView;
class UpdaterService;

// Opens ravelt's settings window: made on the first show() with the process's shortcuts,
// about-window presenter and desktop, and brought to the front again by every later one.
// Closing the window only hides it. Main thread.
class SettingsWindowPresenter : public QObject {
    Q_OBJECT

public:
    SettingsWindowPresenter(SettingsStore& settings, UpdaterService& updaterService, QObject* parent = nullptr);
    ~SettingsWindowPresenter() override;

    void show();
    // Nothing before the first show().
    SettingsView* window() const { return m_window; }

private:
    SettingsStore& m_settings;
    UpdaterService& m_updaterService;
    QPointer<SettingsView> m_window;
};

} // namespace ravelt
