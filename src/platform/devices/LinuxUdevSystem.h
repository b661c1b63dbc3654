/*
 * Declares the libudev implementation of UdevSystem; the forward declarations keep libudev.h out
 * of every file that includes this header.
 */
#pragma once

#include "platform/devices/UdevSystem.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace ravelt {

class LinuxUdevSystem : public UdevSystem {
public:
    LinuxUdevSystem();
    ~LinuxUdevSystem() override;

    QList<UdevVideoDevice> enumerateVideoDevices() override;
    int monitorDescriptor() override;
    std::optional<UdevVideoDevice> receiveEvent() override;

private:
    static UdevVideoDevice describe(udev_device* device);

    // Both pointers are owned references released in the destructor, and each is null when its
    // creation failed.
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};

} // namespace ravelt
