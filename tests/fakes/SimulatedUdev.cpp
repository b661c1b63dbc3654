/*
 * Keeps plugged devices in a list and queues an add or remove event for each change. Every queued
 * event adds one to a semaphore eventfd, so the monitor descriptor is readable exactly while
 * events wait. `receiveEvent` takes one count and one event together under the same mutex.
 */
#include "SimulatedUdev.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace ravelt {

// In semaphore mode each read takes one count, matching one event per read. Non-blocking mode
// keeps a read of an empty counter from hanging.
SimulatedUdev::SimulatedUdev()
    : m_monitorFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE))
{
}

SimulatedUdev::~SimulatedUdev()
{
    ::close(m_monitorFd);
}

void SimulatedUdev::plug(const QString& devnode, const QStringList& devlinks, const QString& name,
                         const QString& v4lCapabilities)
{
    std::lock_guard lock(m_mutex);
    const UdevVideoDevice device{devnode, devlinks, {}, name, v4lCapabilities};
    m_devices << device;
    // The event is a copy, so marking it "add" leaves the listed device's action empty.
    m_events.push_back(device);
    m_events.back().action = QStringLiteral("add");
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_monitorFd, &one, sizeof one);
}

void SimulatedUdev::unplug(const QString& devnode)
{
    std::lock_guard lock(m_mutex);
    // Only the first device with that node is removed; an unknown node queues nothing and leaves
    // the descriptor unread.
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].devnode != devnode)
            continue;
        m_events.push_back(m_devices[i]);
        m_events.back().action = QStringLiteral("remove");
        m_devices.removeAt(i);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_monitorFd, &one, sizeof one);
        return;
    }
}

QList<UdevVideoDevice> SimulatedUdev::enumerateVideoDevices()
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

int SimulatedUdev::monitorDescriptor()
{
    return m_monitorFd;
}

std::optional<UdevVideoDevice> SimulatedUdev::receiveEvent()
{
    std::lock_guard lock(m_mutex);
    if (m_events.empty())
        return std::nullopt;
    uint64_t one = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_monitorFd, &one, sizeof one);
    UdevVideoDevice event = m_events.front();
    m_events.pop_front();
    return event;
}

} // namespace ravelt
