#pragma once

#include "platform/devices/UdevSystem.h"
#include "platform/devices/V4l2Syscalls.h"

#include <QObject>
#include <QSet>

class QSocketNotifier;

namespace ravelt {

struct CameraInfo {
    QString id;      // stable across reboots: the by-id link, else the by-path link, else the node
    QString name;    // the driver's card name
    QString devnode; // "/dev/video0"
    bool operator==(const CameraInfo&) const = default;
};

// The V4L2 video-capture nodes (metadata and output nodes are left out), in node order, and
// their arrival and removal as udev reports them. What udev knows of a node is used as is;
// only nodes udev has not probed are asked themselves. Main thread.
class Cameras : public QObject {
    Q_OBJECT
public:
    Cameras(std::shared_ptr<UdevSystem> udev, std::shared_ptr<V4l2Syscalls> v4l2,
            QObject* parent = nullptr);
    ~Cameras() override;

    QList<CameraInfo> list() const;
    const std::shared_ptr<V4l2Syscalls>& syscalls() const { return m_v4l2; }

Q_SIGNALS:
    void cameraConnected();
    void cameraDisconnected();

private:
    std::optional<CameraInfo> describe(const UdevVideoDevice& device) const;
    void readMonitor();

    std::shared_ptr<UdevSystem> m_udev;
    std::shared_ptr<V4l2Syscalls> m_v4l2;
    QSocketNotifier* m_notifier = nullptr;
    QSet<QString> m_knownNodes; // capture nodes seen, so that a removal can be recognised
};

} // namespace ravelt
