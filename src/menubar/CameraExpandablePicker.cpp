/*
 * Adapts camera devices to the generic device picker: each device becomes a choice of its id and
 * name with the camera symbol, while the binding carries the selected id.
 */
#include "menubar/CameraExpandablePicker.h"

namespace ravelt {

CameraExpandablePicker::CameraExpandablePicker(Binding<std::optional<QString>> selectedID,
                                               const QList<CameraDevice>& devices, QWidget* parent)
    : DeviceExpandablePicker(QStringLiteral("Camera"), QStringLiteral("camera"), std::move(selectedID), parent)
{
    setDevices(devices);
}

void CameraExpandablePicker::setDevices(const QList<CameraDevice>& devices)
{
    QList<Choice> choices;
    for (const CameraDevice& device : devices)
        choices.append({device.id, device.name, QStringLiteral("camera")});
    setChoices(std::move(choices));
}

} // namespace ravelt
