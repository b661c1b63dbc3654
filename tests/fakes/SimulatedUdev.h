#pragma once

#include "platform/devices/UdevSystem.h"

#include <deque>
#include <mutex>

namespace ravelt {

// udev in memory: a list of video4linux devices and a monitor whose descriptor (a real
// eventfd) becomes readable when a device is plugged in or removed.
class SimulatedUdev : public UdevSystem {
public:
    SimulatedUdev();
    ~SimulatedUdev() override;

    // Without capabilities the node looks unprobed, and is asked itself.
    void plug(const QString& devnode, const QStringList& devlinks = {}, const QString& name = {},
              const QString& v4lCapabilities = {});
    void unplug(const QString& devnode);

    QList<UdevVideoDevice> enumerateVideoDevices() override;
    int monitorDescriptor() override;
    std::optional<UdevVideoDevice> receiveEvent() override;

private:
    std::mutex m_mutex;
    QList<UdevVideoDevice> m_devices;
    std::deque<UdevVideoDevice> m_events;
    int m_monitorFd = -1;
};

} // namespace ravelt
