#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ravelt {

// A video4linux device as udev describes it.
struct UdevVideoDevice {
    QString devnode;       // "/dev/video0"
    QStringList devlinks;  // "/dev/v4l/by-id/…", "/dev/v4l/by-path/…"
    QString action;        // for monitor events: "add", "remove", …; empty when enumerated
    QString name;          // the driver's card name (sysfs "name")
    // udev's ID_V4L_CAPABILITIES, e.g. ":capture:"; empty when udev has not probed the node
    QString v4lCapabilities;
};

// Enumeration and hot-plug monitoring of video4linux devices. The system one is libudev;
// tests put a simulated udev behind this seam.
class UdevSystem {
public:
    virtual ~UdevSystem() = default;

    virtual QList<UdevVideoDevice> enumerateVideoDevices() = 0;
    // A descriptor that becomes readable when a monitor event waits; -1 without a monitor.
    virtual int monitorDescriptor() = 0;
    // The next waiting monitor event, if any; never blocks.
    virtual std::optional<UdevVideoDevice> receiveEvent() = 0;

    static std::shared_ptr<UdevSystem> system();
};

} // namespace ravelt
