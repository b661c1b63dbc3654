#pragma once

#include "engine/AudioInputDevice.h"
#include "menubar/DeviceExpandablePicker.h"

namespace ravelt {

// The choice of microphone; "mic.fill" marks the system's default input where it is known.
class MicrophoneExpandablePicker : public DeviceExpandablePicker {
    Q_OBJECT
public:
    MicrophoneExpandablePicker(Binding<std::optional<QString>> selectedID, const QList<AudioInputDevice>& devices,
                               QWidget* parent = nullptr);

    void setDevices(const QList<AudioInputDevice>& devices);
};

} // namespace ravelt
