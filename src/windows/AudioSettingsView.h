#pragma once

#include "windows/SettingsForm.h"

namespace ravelt {

class SettingsPicker;
class SettingsStore;
class SettingsSwitch;

// The settings window's Audio tab: whether system audio and the microphone are recorded, and
// the audio codec, whose rows follow the stored container.
class AudioSettingsView : public SettingsForm {
    Q_OBJECT

public:
    explicit AudioSettingsView(SettingsStore& settings, QWidget* parent = nullptr);

    SettingsSwitch* systemAudioSwitch() const { return m_systemAudio; }
    SettingsSwitch* microphoneSwitch() const { return m_microphone; }
    SettingsPicker* codecPicker() const { return m_codec; }

    void refresh();

private:
    SettingsStore& m_settings;
    SettingsSwitch* m_systemAudio;
    SettingsSwitch* m_microphone;
    SettingsPicker* m_codec;
};

} // namespace ravelt
