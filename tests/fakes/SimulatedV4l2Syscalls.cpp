/*
 * A V4L2 capture driver in memory, with one mutex around all state. Descriptors map to node names
 * and nodes to device state. Each descriptor is a semaphore eventfd. The producer thread fills
 * queued buffers and adds one count to the streaming descriptor per filled buffer; DQBUF reads one
 * count back, so poll sees the descriptor readable exactly while filled buffers wait. vanish makes
 * later ioctls fail and poll report POLLERR.
 */
#include "SimulatedV4l2Syscalls.h"

#include <utility>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ravelt {

namespace {

// QUERYBUF offers buffer i at offset i * kPage, and mmap divides the offset back into an index;
// for example, offset 8192 maps buffer 2.
constexpr off_t kPage = 4096;

// Reads the non-blocking eventfd until a read fails, leaving its counter at zero.
void drain(int fd)
{
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

void signal(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// Sets errno and returns -1, as a failing system call does.
int fail(int code)
{
    errno = code;
    return -1;
}

} // namespace

// m_producer is declared last, so the mutex, maps and flags it uses are constructed before the
// thread starts.
SimulatedV4l2Syscalls::SimulatedV4l2Syscalls()
    : m_producer([this] { produce(); })
{
}

SimulatedV4l2Syscalls::~SimulatedV4l2Syscalls()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock so the producer sees it on its next check; notify_all
        // cuts its 2 ms wait short.
        m_quitting = true;
    }
    m_wake.notify_all();
    m_producer.join();
    for (const auto& [fd, node] : m_descriptors)
        ::close(fd);
}

void SimulatedV4l2Syscalls::addDevice(const QString& devnode, SimulatedV4l2Device device)
{
    // A zero mask or an empty list takes the defaults, so S_FMT can always fall back to
    // `formats.front()`.
    if (device.capabilities == 0)
        device.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    if (device.formats.empty())
        device.formats = {V4L2_PIX_FMT_YUYV};
    std::lock_guard lock(m_mutex);
    auto state = std::make_unique<DeviceState>();
    state->config = device;
    m_devices[devnode] = std::move(state);
}

void SimulatedV4l2Syscalls::vanish(const QString& devnode)
{
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(devnode);
    if (it == m_devices.end())
        return;
    // Open descriptors stay registered. Each one is signalled so that a waiting poll wakes, and
    // poll then reports POLLERR for it.
    it->second->vanished = true;
    it->second->streaming = false;
    for (const auto& [fd, node] : m_descriptors)
        if (node == devnode)
            signal(fd);
}

bool SimulatedV4l2Syscalls::isStreaming(const QString& devnode) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(devnode);
    return it != m_devices.end() && it->second->streaming;
}

int SimulatedV4l2Syscalls::openDescriptorCount(const QString& devnode) const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& [fd, node] : m_descriptors)
        count += node == devnode;
    return count;
}

int SimulatedV4l2Syscalls::mappedBufferCount() const
{
    std::lock_guard lock(m_mutex);
    return m_mapped;
}

int SimulatedV4l2Syscalls::framesFilled(const QString& devnode) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(devnode);
    return it == m_devices.end() ? 0 : it->second->framesFilled;
}

QStringList SimulatedV4l2Syscalls::streamingEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::set<std::thread::id> SimulatedV4l2Syscalls::takeCallingThreads()
{
    std::lock_guard lock(m_mutex);
    // Hands back the threads collected so far and leaves the set empty.
    return std::exchange(m_callingThreads, {});
}

SimulatedV4l2Syscalls::DeviceState* SimulatedV4l2Syscalls::deviceFor(int fd)
{
    auto it = m_descriptors.find(fd);
    if (it == m_descriptors.end())
        return nullptr;
    // `at` cannot miss here: nodes are only ever added or replaced, never erased, so every
    // registered descriptor's node has state.
    return m_devices.at(it->second).get();
}

int SimulatedV4l2Syscalls::open(const QByteArray& path, int)
{
    std::lock_guard lock(m_mutex);
    m_callingThreads.insert(std::this_thread::get_id());
    const QString node = QString::fromLocal8Bit(path);
    auto it = m_devices.find(node);
    // A vanished node cannot be opened again.
    if (it == m_devices.end() || it->second->vanished)
        return fail(ENOENT);
    if (it->second->config.openError)
        return fail(it->second->config.openError);
    // A real eventfd stands in for the device so the caller can poll it. If eventfd fails, its -1
    // and errno pass through and nothing is registered.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (fd >= 0)
        m_descriptors[fd] = node;
    return fd;
}

int SimulatedV4l2Syscalls::close(int fd)
{
    std::lock_guard lock(m_mutex);
    DeviceState* device = deviceFor(fd);
    if (!device)
        return fail(EBADF);
    // Only closing the descriptor that streams stops the stream and drops its queued and filled
    // buffers.
    if (device->streamingFd == fd) {
        device->streaming = false;
        device->streamingFd = -1;
        device->queued.clear();
        device->done.clear();
    }
    m_descriptors.erase(fd);
    return ::close(fd);
}

int SimulatedV4l2Syscalls::ioctl(int fd, unsigned long request, void* argument)
{
    std::lock_guard lock(m_mutex);
    m_callingThreads.insert(std::this_thread::get_id());
    DeviceState* device = deviceFor(fd);
    if (!device)
        return fail(EBADF);
    // Once the device has vanished, every request fails before it is looked at.
    if (device->vanished)
        return fail(ENODEV);
    const SimulatedV4l2Device& config = device->config;
    const QString node = m_descriptors.at(fd);

    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* capability = static_cast<v4l2_capability*>(argument);
        *capability = {};
        // Copies at most size - 1 bytes into the zeroed field, so the text always ends in a
        // terminator and a long card name is cut.
        strncpy(reinterpret_cast<char*>(capability->driver), "simulated", sizeof capability->driver - 1);
        strncpy(reinterpret_cast<char*>(capability->card), config.card.toUtf8().constData(),
                sizeof capability->card - 1);
        capability->capabilities = config.capabilities | V4L2_CAP_DEVICE_CAPS;
        capability->device_caps = config.capabilities;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        // An index past the list fails with EINVAL, which ends a caller's enumeration.
        if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= config.formats.size())
            return fail(EINVAL);
        description->pixelformat = config.formats[description->index];
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        if (device->streaming)
            return fail(EBUSY);
        // An unoffered format falls back to the first offered one instead of failing. The size is
        // always the configured one.
        uint32_t chosen = config.formats.front();
        for (uint32_t offered : config.formats)
            if (offered == format->fmt.pix.pixelformat)
                chosen = offered;
        device->pixelFormat = chosen;
        format->fmt.pix.pixelformat = chosen;
        format->fmt.pix.width = uint32_t(config.width);
        format->fmt.pix.height = uint32_t(config.height);
        format->fmt.pix.field = V4L2_FIELD_NONE;
        // YUYV takes 2 bytes per pixel and any other format 3. For example, 640x480 YUYV gives
        // 1280 bytes per line and 614400 per image.
        format->fmt.pix.bytesperline = uint32_t(config.width * (chosen == V4L2_PIX_FMT_YUYV ? 2 : 3));
        format->fmt.pix.sizeimage = format->fmt.pix.bytesperline * uint32_t(config.height);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        if (request->memory != V4L2_MEMORY_MMAP || config.failRequestBuffers)
            return fail(EINVAL);
        if (device->streaming)
            return fail(EBUSY);
        // Each buffer holds width * height * 3 bytes, enough for either layout that fill writes;
        // 640x480 gives 921600.
        const size_t size = size_t(config.width) * size_t(config.height) * 3;
        // REQBUFS replaces all buffers and writes nothing back into the request. A count of 0
        // leaves none, and STREAMON then fails.
        device->buffers.assign(request->count, Buffer{std::vector<uint8_t>(size), 0});
        device->queued.clear();
        device->done.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= device->buffers.size())
            return fail(EINVAL);
        buffer->length = uint32_t(device->buffers[buffer->index].memory.size());
        buffer->m.offset = uint32_t(off_t(buffer->index) * kPage);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= device->buffers.size())
            return fail(EINVAL);
        device->queued.push_back(buffer->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (device->done.empty())
            return fail(EAGAIN);
        uint64_t one = 0;
        // Takes the one count that the producer added for this buffer, so the descriptor stops
        // being readable when the done queue runs empty.
        [[maybe_unused]] const ssize_t read = ::read(fd, &one, sizeof one);
        buffer->index = device->done.front();
        buffer->bytesused = device->buffers[buffer->index].bytesUsed;
        buffer->flags = 0;
        device->done.pop_front();
        return 0;
    }
    case VIDIOC_STREAMON:
        if (device->buffers.empty())
            return fail(EINVAL);
        // Resetting lastFill to the clock's epoch lets the producer fill the first frame on its
        // next pass, and the notify starts that pass at once.
        device->streaming = true;
        device->streamingFd = fd;
        device->lastFill = {};
        m_events << QStringLiteral("STREAMON %1").arg(node);
        m_wake.notify_all();
        return 0;
    case VIDIOC_STREAMOFF:
        // STREAMOFF succeeds and records an event even when nothing is streaming.
        device->streaming = false;
        device->streamingFd = -1;
        device->queued.clear();
        device->done.clear();
        drain(fd);
        m_events << QStringLiteral("STREAMOFF %1").arg(node);
        return 0;
    default:
        return fail(ENOTTY);
    }
}

void* SimulatedV4l2Syscalls::mmap(size_t length, int, int, int fd, off_t offset)
{
    std::lock_guard lock(m_mutex);
    m_callingThreads.insert(std::this_thread::get_id());
    DeviceState* device = deviceFor(fd);
    const size_t index = size_t(offset / kPage);
    if (!device || device->vanished || index >= device->buffers.size()
        || length > device->buffers[index].memory.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // m_mapped only counts calls. munmap decrements it whatever address it gets. The returned
    // pointer is the buffer's own vector, so the producer's writes show through it.
    ++m_mapped;
    return device->buffers[index].memory.data();
}

int SimulatedV4l2Syscalls::munmap(void*, size_t)
{
    std::lock_guard lock(m_mutex);
    --m_mapped;
    return 0;
}

int SimulatedV4l2Syscalls::poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds)
{
    // The real poll waits on the eventfds without the lock, so the producer can signal meanwhile.
    const int ready = ::poll(descriptors, count, timeoutMilliseconds);
    if (ready < 0)
        return ready;
    std::lock_guard lock(m_mutex);
    int result = 0;
    for (nfds_t i = 0; i < count; ++i) {
        DeviceState* device = deviceFor(descriptors[i].fd);
        if (device && device->vanished)
            descriptors[i].revents = POLLERR;
        // The count is redone so that descriptors marked POLLERR here are counted too.
        result += descriptors[i].revents != 0;
    }
    return result;
}

void SimulatedV4l2Syscalls::fill(DeviceState& device, Buffer& buffer)
{
    const SimulatedV4l2Device& config = device.config;
    uint8_t* out = buffer.memory.data();
    const size_t pixels = size_t(config.width) * size_t(config.height);
    if (device.pixelFormat == V4L2_PIX_FMT_YUYV) {
        // YUYV packs two pixels into four bytes, Y U Y V, so a 640x480 frame writes 153600 groups,
        // or 614400 bytes.
        for (size_t i = 0; i < pixels / 2; ++i, out += 4) {
            out[0] = config.y;
            out[1] = config.u;
            out[2] = config.y;
            out[3] = config.v;
        }
        buffer.bytesUsed = uint32_t(pixels * 2);
    } else {
        // BGR24 or RGB24 of the same colour, worked out the way a decoder would.
        const int c = 298 * (config.y - 16) + 128, d = config.u - 128, e = config.v - 128;
        auto clamp = [](int x) { return uint8_t(std::clamp(x >> 8, 0, 255)); };
        const uint8_t r = clamp(c + 409 * e), g = clamp(c - 100 * d - 208 * e), b = clamp(c + 516 * d);
        const bool bgr = device.pixelFormat == V4L2_PIX_FMT_BGR24;
        for (size_t i = 0; i < pixels; ++i, out += 3) {
            out[0] = bgr ? b : r;
            out[1] = g;
            out[2] = bgr ? r : b;
        }
        buffer.bytesUsed = uint32_t(pixels * 3);
    }
}

// Each pass, at most once per device, moves the front queued buffer of a streaming device to done,
// but only when its frame interval has passed since its last fill. It then signals that device's
// streaming descriptor. Passes come every 2 ms, or sooner on STREAMON or shutdown, so intervals
// below about 2 ms come out near 2 ms. Filling holds the lock, so other calls wait meanwhile.
void SimulatedV4l2Syscalls::produce()
{
    std::unique_lock lock(m_mutex);
    while (!m_quitting) {
        const auto now = std::chrono::steady_clock::now();
        for (auto& [node, device] : m_devices) {
            if (!device->streaming || device->queued.empty()
                || now - device->lastFill < std::chrono::milliseconds(device->config.frameIntervalMilliseconds))
                continue;
            const uint32_t index = device->queued.front();
            device->queued.pop_front();
            fill(*device, device->buffers[index]);
            device->done.push_back(index);
            device->lastFill = now;
            ++device->framesFilled;
            signal(device->streamingFd);
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(2));
    }
}

} // namespace ravelt
