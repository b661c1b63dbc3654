/*
 * Lists the V4L2 video capture nodes and reports their hot-plug arrival and removal. list() takes
 * udev's devices, sorts them by the number at the end of the node path and keeps those that
 * describe() accepts. describe() trusts udev's capability string when udev has one, and otherwise
 * opens the node and asks it directly. The constructor records the nodes present at startup and
 * then watches udev's monitor descriptor. readMonitor() turns add and remove events into signals,
 * using m_knownNodes as the shared record of which capture nodes are present.
 */
#include "platform/devices/Cameras.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>

namespace ravelt {

namespace {

int nodeNumber(const QString& devnode)
{
    // Walks back from the end over digits, so for "/dev/video12" start stops before "12".
    int start = int(devnode.size());
    while (start > 0 && devnode.at(start - 1).isDigit())
        --start;
    bool ok = false;
    const int number = devnode.mid(start).toInt(&ok);
    // A path with no trailing digits gives an empty string, which fails toInt, so such nodes get
    // -1 and sort first.
    return ok ? number : -1;
}

// Returns the first matching link in udev's order, or an empty string when none match.
QString firstLinkUnder(const QStringList& links, const QString& folder)
{
    for (const QString& link : links)
        if (link.startsWith(folder))
            return link;
    return {};
}

} // namespace

Cameras::Cameras(std::shared_ptr<UdevSystem> udev, std::shared_ptr<V4l2Syscalls> v4l2, QObject* parent)
    : QObject(parent)
    , m_udev(std::move(udev))
    , m_v4l2(std::move(v4l2))
{
    // Seeding the set means cameras present at startup raise no cameraConnected, and their later
    // removal is still recognised.
    for (const CameraInfo& camera : list())
        m_knownNodes.insert(camera.devnode);
    const int descriptor = m_udev->monitorDescriptor();
    // Without a monitor no notifier is made and no hot-plug signal is ever emitted.
    if (descriptor >= 0) {
        m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Cameras::readMonitor);
    }
}

Cameras::~Cameras() = default;

std::optional<CameraInfo> Cameras::describe(const UdevVideoDevice& device) const
{
    CameraInfo camera;
    camera.devnode = device.devnode;
    camera.name = device.name;
    // In this branch the name stays the one udev gave; the colons keep a token that merely ends in
    // "capture" from matching.
    if (!device.v4lCapabilities.isEmpty()) {
        // udev has probed the node already, so listing needs no access to the camera.
        if (!device.v4lCapabilities.contains(QLatin1String(":capture:")))
            return std::nullopt;
    } else {
        // O_NONBLOCK keeps the open from waiting on a busy device.
        const int fd = m_v4l2->open(device.devnode.toLocal8Bit(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        v4l2_capability capability{};
        const bool answered = m_v4l2->ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        // Closed before the answer is checked, so no return path leaves the descriptor open.
        m_v4l2->close(fd);
        if (!answered)
            return std::nullopt;
        // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, while
        // capabilities covers the whole device, so a camera's metadata node would otherwise pass.
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                                : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
            return std::nullopt;
        const auto* card = reinterpret_cast<const char*>(capability.card);
        // The card field need not be NUL-terminated, so strnlen bounds the length by the array
        // size.
        camera.name = QString::fromUtf8(card, int(strnlen(card, sizeof capability.card)));
    }
    // Preference for the id is the by-id link, then the by-path link, then the node path itself.
    camera.id = firstLinkUnder(device.devlinks, QStringLiteral("/dev/v4l/by-id/"));
    if (camera.id.isEmpty())
        camera.id = firstLinkUnder(device.devlinks, QStringLiteral("/dev/v4l/by-path/"));
    if (camera.id.isEmpty())
        camera.id = device.devnode;
    return camera;
}

QList<CameraInfo> Cameras::list() const
{
    QList<UdevVideoDevice> devices = m_udev->enumerateVideoDevices();
    // A stable sort keeps udev's order among equal numbers, such as several nodes at -1, and puts
    // video2 before video10, unlike a string sort.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return nodeNumber(a.devnode) < nodeNumber(b.devnode);
    });
    QList<CameraInfo> cameras;
    for (const UdevVideoDevice& device : devices)
        if (auto camera = describe(device))
            cameras << *camera;
    return cameras;
}

void Cameras::readMonitor()
{
    // Every waiting event is drained in one activation, because receiveEvent never blocks and
    // gives nothing once the queue is empty.
    while (auto event = m_udev->receiveEvent()) {
        if (event->action == QLatin1String("add")) {
            // A repeated add for a node already known emits nothing.
            if (!m_knownNodes.contains(event->devnode) && describe(*event)) {
                m_knownNodes.insert(event->devnode);
                Q_EMIT cameraConnected();
            }
        } else if (event->action == QLatin1String("remove")) {
            // Only removals of nodes recorded as capture nodes emit a signal, so losing a metadata
            // node is silent.
            if (m_knownNodes.remove(event->devnode))
                Q_EMIT cameraDisconnected();
        }
    }
}

} // namespace ravelt
