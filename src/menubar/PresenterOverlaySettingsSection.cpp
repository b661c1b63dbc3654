#include "menubar/PresenterOverlaySettingsSection.h"

#include "engine/CameraDeviceService.h"
#include "menubar/CameraExpandablePicker.h"
#include "menubar/MenuBarStyle.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/SectionDivider.h"
#include "menubar/SectionHeader.h"
#include "menubar/SettingsBinding.h"

#include <QLabel>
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
    , m_noCameraNote(new QLabel(QStringLiteral("No camera connected")))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(new SectionDivider);
    m_layout->addWidget(new SectionHeader(QStringLiteral("Camera")));
    m_layout->addWidget(m_toggle);
    m_noCameraNote->setObjectName(QStringLiteral("noCameraNote"));
    m_noCameraNote->setFont(MenuBarStyle::font(11));
    m_noCameraNote->setContentsMargins(MenuBarStyle::horizontalInset, 0, MenuBarStyle::horizontalInset, 4);
    QPalette notePalette = m_noCameraNote->palette();
    notePalette.setColor(QPalette::WindowText, MenuBarStyle::secondary(this));
    m_noCameraNote->setPalette(notePalette);
    m_layout->addWidget(m_noCameraNote);
    connect(&settings, &SettingsStore::changed, this, &PresenterOverlaySettingsSection::refresh);
    connect(&cameraDeviceService, &CameraDeviceService::availableDevicesChanged, this,
            &PresenterOverlaySettingsSection::refresh);
    refresh();
}

void PresenterOverlaySettingsSection::refresh()
{
    m_toggle->refresh();
    // Without a camera the overlay would record nothing of the presenter; a switch that is on
    // can still be turned off.
    const bool noCamera = m_cameras.availableDevices().isEmpty();
    m_toggle->setRowDisabled(noCamera && !m_settings.presenterOverlayEnabled());
    m_toggle->setToolTip(noCamera ? m_noCameraNote->text() : QString());
    m_noCameraNote->setVisible(noCamera);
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
        m_layout->addWidget(m_picker);
    } else {
        m_picker->setDevices(m_cameras.availableDevices());
    }
}

} // namespace ravelt
