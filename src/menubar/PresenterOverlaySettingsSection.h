#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ravelt {

class CameraDeviceService;
class CameraExpandablePicker;
class MenuBarToggle;
class SettingsStore;

// The "Camera" quick settings: the presenter overlay switch and, while it is on, the choice
// of camera from the live list. With no camera connected the section says so, and the switch,
// while off, is disabled.
class PresenterOverlaySettingsSection : public QWidget {
    Q_OBJECT
public:
    PresenterOverlaySettingsSection(SettingsStore& settings, CameraDeviceService& cameraDeviceService,
                                    QWidget* parent = nullptr);

    MenuBarToggle* presenterOverlayToggle() const { return m_toggle; }
    // "No camera connected" under the switch; hidden while a camera is there.
    QLabel* noCameraNote() const { return m_noCameraNote; }
    // None while the presenter overlay is off.
    CameraExpandablePicker* cameraPicker() const { return m_picker; }

    void refresh();

private:
    SettingsStore& m_settings;
    CameraDeviceService& m_cameras;
    QVBoxLayout* m_layout;
    MenuBarToggle* m_toggle;
    QLabel* m_noCameraNote;
    CameraExpandablePicker* m_picker = nullptr;
};

} // namespace ravelt
