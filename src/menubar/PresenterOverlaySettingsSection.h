#pragma once

#include <QWidget>

class QVBoxLayout;

namespace ravelt {

class CameraDeviceService;
class CameraExpandablePicker;
class MenuBarToggle;
class SettingsStore;

// The "Camera" quick settings: the presenter overlay switch and, while it is on, the choice
// of camera from the live list. The switch can always be turned on, camera or not: a
// recording started without one goes on without the overlay.
class PresenterOverlaySettingsSection : public QWidget {
    Q_OBJECT
public:
    PresenterOverlaySettingsSection(SettingsStore& settings, CameraDeviceService& cameraDeviceService,
                                    QWidget* parent = nullptr);

    MenuBarToggle* presenterOverlayToggle() const { return m_toggle; }
    // None while the presenter overlay is off.
    CameraExpandablePicker* cameraPicker() const { return m_picker; }

    void refresh();

private:
    SettingsStore& m_settings;
    CameraDeviceService& m_cameras;
    QVBoxLayout* m_layout;
    MenuBarToggle* m_toggle;
    CameraExpandablePicker* m_picker = nullptr;
};

} // namespace ravelt
