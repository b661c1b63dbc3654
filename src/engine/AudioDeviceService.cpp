/*
 * Keeps the list of audio inputs current. The constructor reads it once and then registers for
 * device changes, each of which rereads the whole list. availableDevicesChanged fires only when
 * the new list differs from the old one.
 */
#include "engine/AudioDeviceService.h"

#include "platform/devices/CaptureDevices.h"

namespace ravelt {

AudioDeviceService::AudioDeviceService(QObject* parent)
    : QObject(parent)
{
    refreshDevices();
    observeDeviceChanges();
}

void AudioDeviceService::refreshDevices()
{
    QList<AudioInputDevice> devices;
    for (const AudioInputInfo& device : CaptureDevices::shared().audioInputs())
        devices << AudioInputDevice{device.id, device.name, false};
    setAvailableDevices(devices);
    m_logger.info("Found %ld audio input devices", long(m_availableDevices.size()));
}

void AudioDeviceService::observeDeviceChanges()
{
    CaptureDevices::shared().addObserver(this, [this](DeviceChange change) {
        refreshDevices();
        m_logger.info(change == DeviceChange::connected ? "Audio device connected" : "Audio device disconnected");
    });
}

void AudioDeviceService::setAvailableDevices(const QList<AudioInputDevice>& devices)
{
    if (devices == m_availableDevices)
        return;
    m_availableDevices = devices;
    Q_EMIT availableDevicesChanged();
}

} // namespace ravelt
