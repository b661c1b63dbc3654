#pragma once

#include "windows/SettingsForm.h"

namespace ravelt {

class SettingsPicker;
class SettingsStore;
class SettingsSwitch;

// The settings window's Video tab: frame rate, codec, container and quality; alpha channel,
// HDR and native resolution; what a recording shows. Every control writes the settings store
// at once, and every rule, tooltip and row text is worked out again from the stored codec and
// container whenever a setting changes, whoever changed it.
class VideoSettingsView : public SettingsForm {
    Q_OBJECT

public:
    explicit VideoSettingsView(SettingsStore& settings, QWidget* parent = nullptr);

    SettingsPicker* frameRatePicker() const { return m_frameRate; }
    SettingsPicker* codecPicker() const { return m_codec; }
    SettingsPicker* containerPicker() const { return m_container; }
    SettingsPicker* qualityPicker() const { return m_quality; }
    SettingsSwitch* alphaChannelSwitch() const { return m_alpha; }
    SettingsSwitch* hdrSwitch() const { return m_hdr; }
    SettingsSwitch* nativeResolutionSwitch() const { return m_nativeResolution; }
    // Show Cursor, Show Wallpaper, Show Menu Bar, Show Dock, Show ravelt, Show Window Shadows.
    const QList<SettingsSwitch*>& elementSwitches() const { return m_elements; }

    void refresh();

private:
    SettingsStore& m_settings;
    const QString m_captureNativeResHelpText;
    SettingsPicker* m_frameRate;
    SettingsPicker* m_codec;
    SettingsPicker* m_container;
    SettingsPicker* m_quality;
    SettingsSwitch* m_alpha;
    SettingsSwitch* m_hdr;
    SettingsSwitch* m_nativeResolution;
    QList<SettingsSwitch*> m_elements;
};

} // namespace ravelt
