/*
 * Assembles the camera section as a divider, a header, the overlay toggle and, while the overlay
 * setting is on, a camera picker appended below them. refresh runs at construction, on every
 * settings change and whenever the camera list changes. It updates the toggle, then creates,
 * updates or deletes the picker to match the setting.
 */
#include "menubar/PresenterOverlaySettingsSection.h"

#include "engine/CameraDeviceService.h"
#include "menubar/CameraExpandablePicker.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/SectionDivider.h"
#include "menubar/SectionHeader.h"
#include "menubar/SettingsBinding.h"

#include <QVBoxLayout>

namespace ravelt {

PresenterOverlaySettingsSection::PresenterOverlaySettingsSection(SettingsStore& settings,
                                                                 CameraDeviceService& cameraDeviceService,
                                                                 QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_cameras(cameraDeviceService)
    , m_layout(new QVBoxLayout(this))
    , m_toggle(new MenuBarToggle(QStringLiteral("Presenter Overlay"),
                                 settingsBinding(settings, &SettingsStore::presenterOverlayEnabled,
                                                 &SettingsStore::setPresenterOverlayEnabled)))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(new SectionDivider);
    m_layout->addWidget(new SectionHeader(QStringLiteral("Camera")));
    m_layout->addWidget(m_toggle);
    connect(&settings, &SettingsStore::changed, this, &PresenterOverlaySettingsSection::refresh);
    connect(&cameraDeviceService, &CameraDeviceService::availableDevicesChanged, this,
            &PresenterOverlaySettingsSection::refresh);
    refresh();
}

void PresenterOverlaySettingsSection::refresh()
{
    // Refreshed on every pass, before either branch below.
    m_toggle->refresh();
    if (!m_settings.presenterOverlayEnabled()) {
        // Hidden, the picker forgets that it was open.
        delete m_picker;
        m_picker = nullptr;
        return;
    }
    if (!m_picker) {
        m_picker = new CameraExpandablePicker(
            settingsBinding(m_settings, &SettingsStore::selectedCameraID, &SettingsStore::setSelectedCameraID),
            m_cameras.availableDevices());
        // Appended after the toggle, so the picker sits at the end of the section.
        m_layout->addWidget(m_picker);
    } else {
        // An existing picker keeps its own state and only receives the new device list.
        m_picker->setDevices(m_cameras.availableDevices());
    }
}

} // namespace ravelt
