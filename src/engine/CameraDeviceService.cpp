/*
 * Keeps the list of cameras current. It is read once on construction and reread in full on each
 * device change, and availableDevicesChanged is emitted only when the list actually changes.
 */
#include "engine/CameraDeviceService.h"

#include "platform/devices/CaptureDevices.h"

namespace ravelt {

CameraDeviceService::CameraDeviceService(QObject* parent)
    : QObject(parent)
{
    refreshDevices();
    observeDeviceChanges();
}

void CameraDeviceService::refreshDevices()
{
    QList<CameraDevice> devices;
    for (const CameraInfo& device : CaptureDevices::shared().cameras())
        devices << CameraDevice{device.id, device.name};
    setAvailableDevices(devices);
    m_logger.info("Found %ld camera devices", long(m_availableDevices.size()));
}

void CameraDeviceService::observeDeviceChanges()
{
    CaptureDevices::shared().addObserver(this, [this](DeviceChange change) {
        refreshDevices();
        m_logger.info(change == DeviceChange::connected ? "Camera device connected" : "Camera device disconnected");
    });
}

void CameraDeviceService::setAvailableDevices(const QList<CameraDevice>& devices)
{
    // A device change that leaves the camera list as it was emits nothing.
    if (devices == m_availableDevices)
        return;
    m_availableDevices = devices;
    Q_EMIT availableDevicesChanged();
}

} // namespace ravelt
