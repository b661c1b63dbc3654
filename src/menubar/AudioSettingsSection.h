#pragma once

#include "engine/SettingsEnums.h"
#include "menubar/MenuBarExpandablePicker.h"

#include <QWidget>

class QVBoxLayout;

namespace ravelt {

class AudioDeviceService;
class MenuBarToggle;
class MicrophoneExpandablePicker;
class SettingsStore;

// The "Audio" quick settings: system audio, the microphone with its choice from the live
// list while it is on, and the audio codec.
class AudioSettingsSection : public QWidget {
    Q_OBJECT
public:
    AudioSettingsSection(SettingsStore& settings, AudioDeviceService& audioDeviceService, QWidget* parent = nullptr);

    MenuBarToggle* systemAudioToggle() const { return m_systemAudio; }
    MenuBarToggle* microphoneToggle() const { return m_microphone; }
    // None while microphone capture is off.
    MicrophoneExpandablePicker* microphonePicker() const { return m_picker; }
    MenuBarExpandablePicker<AudioCodec>* audioCodecPicker() const { return m_audioCodec; }

    void refresh();

private:
    QList<PickerOption<AudioCodec>> audioCodecOptions() const;

    SettingsStore& m_settings;
    AudioDeviceService& m_microphones;
    QVBoxLayout* m_layout;
    MenuBarToggle* m_systemAudio;
    MenuBarToggle* m_microphone;
    MicrophoneExpandablePicker* m_picker = nullptr;
    MenuBarExpandablePicker<AudioCodec>* m_audioCodec;
};

} // namespace ravelt
