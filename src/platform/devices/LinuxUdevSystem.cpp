/*
 * Backs the UdevSystem interface with libudev. The constructor makes a udev context and a netlink
 * monitor filtered to video4linux. Enumeration scans that subsystem, and receiveEvent reads one
 * event from the monitor. Both use describe() to copy a device's fields into plain Qt strings. If
 * the context cannot be made, every query gives an empty result. A monitor that fails to set up
 * disables only hot-plug events.
 */
#include "platform/devices/LinuxUdevSystem.h"

#include <libudev.h>

namespace ravelt {

LinuxUdevSystem::LinuxUdevSystem()
    : m_udev(udev_new())
{
    // With no context no monitor is attempted; every method checks both pointers before using
    // them.
    if (!m_udev)
        return;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // If the filter or enabling fails, the monitor is dropped, so monitorDescriptor reports -1
    // rather than handing out a socket.
    if (m_monitor
        && (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0)) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
}

LinuxUdevSystem::~LinuxUdevSystem()
{
    // The monitor is released before the context it was created from.
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

// Fields udev lacks stay empty; action is set only for monitor events, and the sysfs name is
// trimmed of surrounding whitespace.
UdevVideoDevice LinuxUdevSystem::describe(udev_device* device)
{
    UdevVideoDevice result;
    if (const char* node = udev_device_get_devnode(device))
        result.devnode = QString::fromLocal8Bit(node);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(device))
        result.devlinks << QString::fromLocal8Bit(udev_list_entry_get_name(entry));
    if (const char* action = udev_device_get_action(device))
        result.action = QString::fromLatin1(action);
    if (const char* name = udev_device_get_sysattr_value(device, "name"))
        result.name = QString::fromUtf8(name).trimmed();
    if (const char* capabilities = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES"))
        result.v4lCapabilities = QString::fromLatin1(capabilities);
    return result;
}

QList<UdevVideoDevice> LinuxUdevSystem::enumerateVideoDevices()
{
    QList<UdevVideoDevice> devices;
    if (!m_udev)
        return devices;
    udev_enumerate* enumerate = udev_enumerate_new(m_udev);
    if (!enumerate)
        return devices;
    udev_enumerate_add_match_subsystem(enumerate, "video4linux");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        // Entries whose device cannot be made from the syspath are skipped.
        udev_device* device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        UdevVideoDevice described = describe(device);
        // Entries without a device node are dropped.
        if (!described.devnode.isEmpty())
            devices << described;
        // describe() has already copied everything into QStrings, so the device can be released
        // here.
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    return devices;
}

int LinuxUdevSystem::monitorDescriptor()
{
    return m_monitor ? udev_monitor_get_fd(m_monitor) : -1;
}

std::optional<UdevVideoDevice> LinuxUdevSystem::receiveEvent()
{
    if (!m_monitor)
        return std::nullopt;
    // The monitor socket is non-blocking: nothing waiting gives null at once.
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (!device)
        return std::nullopt;
    UdevVideoDevice described = describe(device);
    udev_device_unref(device);
    // The strings were copied before the release, so the returned value outlives the device.
    return described;
}

std::shared_ptr<UdevSystem> UdevSystem::system()
{
    // Each call makes a new, independent context and monitor.
    return std::make_shared<LinuxUdevSystem>();
}

} // namespace ravelt
