/*
 * Feeds audio input devices into the shared expandable device picker, titled "Microphone", as
 * choices of id, name and symbol. The default device gets the filled microphone symbol. The chosen
 * id is read and written through the Binding handed to DeviceExpandablePicker.
 */
#include "menubar/MicrophoneExpandablePicker.h"

namespace ravelt {

MicrophoneExpandablePicker::MicrophoneExpandablePicker(Binding<std::optional<QString>> selectedID,
                                                       const QList<AudioInputDevice>& devices, QWidget* parent)
    : DeviceExpandablePicker(QStringLiteral("Microphone"), QStringLiteral("mic"), std::move(selectedID), parent)
{
    // The constructor fills the list the same way a later setDevices call does.
    setDevices(devices);
}

void MicrophoneExpandablePicker::setDevices(const QList<AudioInputDevice>& devices)
{
    QList<Choice> choices;
    for (const AudioInputDevice& device : devices)
        choices.append({device.id, device.name, device.isDefault ? QStringLiteral("mic.fill") : QStringLiteral("mic")});
    setChoices(std::move(choices));
}

} // namespace ravelt
