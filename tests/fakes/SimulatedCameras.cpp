/*
 * While this object lives, the shared CaptureDevices uses its simulated udev and V4L2 backends;
 * the destructor hands back the system ones. `plug` registers one node with both backends.
 */
#include "SimulatedCameras.h"

#include "platform/devices/CaptureDevices.h"

namespace ravelt {

SimulatedCameras::SimulatedCameras()
{
    CaptureDevices::shared().setCameraSystems(udev, v4l2);
}

SimulatedCameras::~SimulatedCameras()
{
    CaptureDevices::shared().setCameraSystems(UdevSystem::system(), V4l2Syscalls::system());
}

void SimulatedCameras::plug(const QString& devnode, const QString& id, SimulatedV4l2Device device)
{
    v4l2->addDevice(devnode, device);
    udev->plug(devnode, {id}, device.card, QStringLiteral(":capture:"));
}

} // namespace ravelt
