/*
 * Builds the Audio tab of the settings form. Two switches read and write SettingsStore through
 * lambdas, and a codec picker writes back the chosen tag. Every store change runs refresh, which
 * rebuilds the codec rows for the current container and re-reads both switches. The view therefore
 * keeps no copy of these settings.
 */
#include "windows/AudioSettingsView.h"

#include "engine/SettingsStore.h"
#include "windows/SettingsPicker.h"
#include "windows/SettingsSwitch.h"

#include <QFormLayout>

namespace ravelt {

AudioSettingsView::AudioSettingsView(SettingsStore& settings, QWidget* parent)
    : SettingsForm(parent)
    , m_settings(settings)
{
    QFormLayout* sources = addSection(tr("Sources"));
    // Turning the microphone on only stores the choice: access was asked for at launch, and
    // the engine looks at it again when a recording starts.
    m_systemAudio = new SettingsSwitch(tr("Capture System Audio"), [&settings] { return settings.captureSystemAudio(); },
                                       [&settings](bool on) { settings.setCaptureSystemAudio(on); });
    m_systemAudio->setToolTip(tr("Record audio from applications and system sounds"));
    m_microphone = new SettingsSwitch(tr("Capture Microphone"), [&settings] { return settings.captureMicrophone(); },
                                      [&settings](bool on) { settings.setCaptureMicrophone(on); });
    m_microphone->setToolTip(tr("Record audio from the default microphone input"));
    sources->addRow(m_systemAudio);
    sources->addRow(m_microphone);

    QFormLayout* format = addSection(tr("Format"));
    m_codec = new SettingsPicker;
    m_codec->setToolTip(tr("AAC is compressed, PCM is uncompressed lossless (MOV only)"));
    addRow(format, tr("Codec"), m_codec);
    connect(m_codec, &SettingsPicker::chosen, this,
            [this](const QVariant& tag) { m_settings.setAudioCodec(AudioCodec(tag.toInt())); });

    addNote(tr("Audio tracks are recorded separately for post-processing flexibility."));

    // Connected first and then refreshed once, so the tab starts out showing the stored state.
    connect(&m_settings, &SettingsStore::changed, this, &AudioSettingsView::refresh);
    refresh();
}

void AudioSettingsView::refresh()
{
    const ContainerFormat container = m_settings.containerFormat();
    // The rows depend on the container: choosing another container elsewhere changes which codecs
    // are offered here.
    m_codec->showRows(SettingsPicker::codecRows(supportedAudioCodecs(container), container), int(m_settings.audioCodec()));
    m_systemAudio->refresh();
    m_microphone->refresh();
}

} // namespace ravelt
