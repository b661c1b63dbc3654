/*
 * Builds the audio quick-settings column and keeps it in step with the store and the device list.
 * The two toggles and the codec picker live as long as the widget and read the store through
 * bindings. The microphone picker is created below the microphone toggle when capture turns on and
 * deleted when it turns off. Any store change or device-list change runs refresh, which also
 * rebuilds the codec options so their disabled state follows the stored container.
 */
#include "menubar/AudioSettingsSection.h"

#include "engine/AudioDeviceService.h"
#include "menubar/CodecOptions.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/MicrophoneExpandablePicker.h"
#include "menubar/SectionDivider.h"
#include "menubar/SectionHeader.h"
#include "menubar/SettingsBinding.h"

#include <QVBoxLayout>

namespace ravelt {

AudioSettingsSection::AudioSettingsSection(SettingsStore& settings, AudioDeviceService& audioDeviceService,
                                           QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_microphones(audioDeviceService)
    , m_layout(new QVBoxLayout(this))
    , m_systemAudio(new MenuBarToggle(
          QStringLiteral("Capture System Audio"),
          settingsBinding(settings, &SettingsStore::captureSystemAudio, &SettingsStore::setCaptureSystemAudio)))
    , m_microphone(new MenuBarToggle(
          QStringLiteral("Capture Microphone"),
          settingsBinding(settings, &SettingsStore::captureMicrophone, &SettingsStore::setCaptureMicrophone)))
{
    m_audioCodec = new MenuBarExpandablePicker<AudioCodec>(
        QStringLiteral("Audio Codec"), settingsBinding(settings, &SettingsStore::audioCodec, &SettingsStore::setAudioCodec),
        audioCodecOptions());
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(new SectionDivider);
    m_layout->addWidget(new SectionHeader(QStringLiteral("Audio")));
    m_layout->addWidget(m_systemAudio);
    m_layout->addWidget(m_microphone);
    m_layout->addWidget(m_audioCodec);
    // changed fires for every key, so any setting, including the container that decides which
    // codecs are disabled, triggers a refresh.
    connect(&settings, &SettingsStore::changed, this, &AudioSettingsSection::refresh);
    connect(&audioDeviceService, &AudioDeviceService::availableDevicesChanged, this, &AudioSettingsSection::refresh);
    refresh();
}

QList<PickerOption<AudioCodec>> AudioSettingsSection::audioCodecOptions() const
{
    QList<PickerOption<AudioCodec>> options;
    for (AudioCodec codec : allCases<AudioCodec>())
        options.append(CodecOptions::audioCodecOption(m_settings, codec));
    return options;
}

void AudioSettingsSection::refresh()
{
    m_systemAudio->refresh();
    m_microphone->refresh();
    m_audioCodec->setOptions(audioCodecOptions());
    if (!m_settings.captureMicrophone()) {
        // Hidden, the picker forgets that it was open.
        delete m_picker;
        m_picker = nullptr;
        return;
    }
    if (!m_picker) {
        m_picker = new MicrophoneExpandablePicker(
            settingsBinding(m_settings, &SettingsStore::selectedMicrophoneID, &SettingsStore::setSelectedMicrophoneID),
            m_microphones.availableDevices());
        // Inserted directly after the microphone toggle, so it sits between that toggle and the
        // codec picker.
        m_layout->insertWidget(m_layout->indexOf(m_microphone) + 1, m_picker);
    } else {
        // An existing picker is kept and only given the current device list.
        m_picker->setDevices(m_microphones.availableDevices());
    }
}

} // namespace ravelt
