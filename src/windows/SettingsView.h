#pragma once

#include <QWidget>
#include <memory>

class QTabWidget;

namespace ravelt {

class AudioSettingsView;
class GeneralSettingsView;
class GlobalShortcuts;
class SettingsStore;
class ShortcutsSettingsView;
class UlvinWindowPresenter;
class UpdaterService;
class VideoSettingsView;
class Workspace;

// ravelt's settings: the General, Video, Audio and Shortcuts tabs in a frame of 500 by 420.
// Every change takes effect at once through the settings store; there is nothing to apply.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize frameSize{500, 420};

    SettingsView(SettingsStore& settings, UpdaterService& updaterService, GlobalShortcuts& shortcuts,
                 std::shared_ptr<Workspace> workspace, UlvinWindowPresenter& windowPresenter,
                 QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    GeneralSettingsView* generalTab() const { return m_general; }
    VideoSettingsView* videoTab() const { return m_video; }
    AudioSettingsView* audioTab() const { return m_audio; }
    ShortcutsSettingsView* shortcutsTab() const { return m_shortcuts; }

private:
    QTabWidget* m_tabs;
    GeneralSettingsView* m_general;
    VideoSettingsView* m_video;
    AudioSettingsView* m_audio;
    ShortcutsSettingsView* m_shortcuts;
};

} // namespace ravelt
