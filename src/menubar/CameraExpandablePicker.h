#pragma once

#include "engine/CameraDevice.h"
#include "menubar/DeviceExpandablePicker.h"

namespace ravelt {

// The choice of camera for the presenter overlay.
class CameraExpandablePicker : public DeviceExpandablePicker {
    Q_OBJECT
public:
    CameraExpandablePicker(Binding<std::optional<QString>> selectedID, const QList<CameraDevice>& devices,
                           QWidget* parent = nullptr);

    void setDevices(const QList<CameraDevice>& devices);
};

} // namespace ravelt
