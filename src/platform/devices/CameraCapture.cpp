/*
 * Streams a V4L2 capture device through the injected V4l2Syscalls and hands its frames out as BGRA
 * pictures. Setup goes in order: the constructor opens and checks the node, negotiateFormat()
 * picks a pixel format and size and creates the picture pool, and prepareBuffers() maps the
 * driver's buffers. startRunning() queues those buffers and starts a thread that polls the device
 * together with an eventfd. Each frame is dequeued, converted into a pooled picture, given to the
 * frame handler and the overlay, and queued again. stopRunning() wakes the thread through the
 * eventfd, joins it and turns streaming off.
 */
#include "platform/devices/CameraCapture.h"

#include "platform/devices/CameraFrameConverter.h"
#include "platform/devices/CameraPresenterOverlaySource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ravelt {

namespace {

// The number of buffers asked for; the driver may grant another count, and the mapping loop uses
// the granted one.
constexpr uint32_t kBufferCount = 4;

// The message reads "what: strerror text", and the error code is the errno value.
Error systemError(int code, const QString& what)
{
    return Error(CameraCapture::errorDomain(), code,
                 QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(code))));
}

} // namespace

QString CameraCapture::errorDomain()
{
    return QStringLiteral("ravelt.CameraCapture");
}

CameraCapture::CameraCapture(std::shared_ptr<V4l2Syscalls> v4l2, CameraInfo camera,
                             std::shared_ptr<CameraPresenterOverlaySource> overlay)
    : m_v4l2(std::move(v4l2))
    , m_camera(std::move(camera))
    , m_overlay(std::move(overlay))
{
    // With O_NONBLOCK, DQBUF returns EAGAIN instead of blocking; poll() in captureLoop does the
    // waiting.
    m_fd = m_v4l2->open(m_camera.devnode.toLocal8Bit(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        throw systemError(errno, QStringLiteral("Cannot open %1").arg(m_camera.devnode));
    v4l2_capability capability{};
    if (control(VIDIOC_QUERYCAP, &capability) < 0) {
        // errno is saved because close() may overwrite it.
        const int code = errno;
        m_v4l2->close(m_fd);
        throw systemError(code, QStringLiteral("%1 is not a video device").arg(m_camera.devnode));
    }
    // When DEVICE_CAPS is set, device_caps describes this node rather than the whole device.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                            : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        m_v4l2->close(m_fd);
        throw systemError(ENODEV, QStringLiteral("%1 cannot stream video").arg(m_camera.devnode));
    }
    // The capture thread polls this eventfd so that stopRunning() can wake it.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        const int code = errno;
        m_v4l2->close(m_fd);
        throw systemError(code, QStringLiteral("Cannot wait for %1").arg(m_camera.devnode));
    }
}

CameraCapture::~CameraCapture()
{
    // The thread stops before the buffers it reads are unmapped, and the buffers go before the
    // descriptor is closed.
    stopRunning();
    releaseBuffers();
    m_v4l2->close(m_fd);
    ::close(m_wakeFd);
}

// Repeats an ioctl interrupted by a signal; callers read errno from the last attempt.
int CameraCapture::control(unsigned long request, void* argument)
{
    int result;
    do
        result = m_v4l2->ioctl(m_fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

bool CameraCapture::negotiateFormat(int width, int height)
{
    std::vector<uint32_t> offered;
    // Formats are enumerated until the ioctl fails at the end of the list.
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (control(VIDIOC_ENUM_FMT, &description) < 0)
            break;
        offered.push_back(description.pixelformat);
    }
    size_t preferredCount = 0;
    const uint32_t* preferred = CameraFrameConverter::preferredFormats(&preferredCount);
    uint32_t chosen = 0;
    // The first preferred format the camera offers wins: a camera offering MJPG and RGB24 gets
    // RGB24; with no match, nothing is set.
    for (size_t i = 0; i < preferredCount && !chosen; ++i)
        if (std::find(offered.begin(), offered.end(), preferred[i]) != offered.end())
            chosen = preferred[i];
    if (!chosen)
        return false;

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.pixelformat = chosen;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (control(VIDIOC_S_FMT, &format) < 0)
        return false;
    // The driver may adjust everything, even the format it agreed to.
    if (!CameraFrameConverter::supports(format.fmt.pix.pixelformat) || format.fmt.pix.width == 0
        || format.fmt.pix.height == 0)
        return false;
    m_pixelFormat = format.fmt.pix.pixelformat;
    m_width = int(format.fmt.pix.width);
    m_height = int(format.fmt.pix.height);
    // A bytesperline of 0 is raised to the row minimum inside the converter.
    m_bytesPerLine = int(format.fmt.pix.bytesperline);
    // If all four pictures are in use when a frame arrives, that frame is dropped.
    m_pool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, m_width, m_height, 4);
    return true;
}

bool CameraCapture::prepareBuffers()
{
    // Requires a negotiated format, and refuses while buffers are still mapped.
    if (!m_pool || !m_buffers.empty())
        return false;
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver writes back the count it granted; zero means none.
    if (control(VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        return false;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        // A failed QUERYBUF or a failed mmap both end here; releaseBuffers() unmaps what was
        // mapped so far and frees the driver's buffers.
        void* address = MAP_FAILED;
        if (control(VIDIOC_QUERYBUF, &buffer) == 0)
            address = m_v4l2->mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
        if (address == MAP_FAILED) {
            releaseBuffers();
            return false;
        }
        m_buffers.push_back({address, buffer.length});
    }
    return true;
}

void CameraCapture::releaseBuffers()
{
    if (m_buffers.empty())
        return;
    for (const MappedBuffer& buffer : m_buffers)
        m_v4l2->munmap(buffer.address, buffer.length);
    m_buffers.clear();
    // REQBUFS with a count of 0 frees the driver's buffers.
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    control(VIDIOC_REQBUFS, &request);
}

bool CameraCapture::startRunning()
{
    if (m_running)
        return true;
    // After the camera vanishes, the thread stays joinable until stopRunning() joins it, so a
    // restart needs stopRunning() first.
    if (m_buffers.empty() || m_thread.joinable())
        return false;
    for (uint32_t index = 0; index < m_buffers.size(); ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (control(VIDIOC_QBUF, &buffer) < 0)
            return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (control(VIDIOC_STREAMON, &type) < 0)
        return false;
    // Reset before the thread starts, and the overlay is told before the first frame can arrive.
    m_stopRequested = false;
    m_running = true;
    if (m_overlay)
        m_overlay->cameraStarted();
    m_thread = std::thread([this] { captureLoop(); });
    return true;
}

void CameraCapture::stopRunning()
{
    if (!m_thread.joinable())
        return;
    m_stopRequested = true;
    // The write wakes the poll; the read after the join sets the eventfd back to zero, so the next
    // run's poll does not wake at once.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &drained, sizeof drained);
    // Also dequeues every buffer; fails harmlessly when the camera is already gone.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    control(VIDIOC_STREAMOFF, &type);
    m_running = false;
    if (m_overlay)
        m_overlay->cameraStopped();
}

void CameraCapture::captureLoop()
{
    bool vanished = false;
    while (!m_stopRequested && !vanished) {
        pollfd descriptors[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // The poll waits with no timeout; EINTR polls again, and any other error ends the loop as
        // vanished.
        if (m_v4l2->poll(descriptors, 2, -1) < 0) {
            vanished = errno != EINTR;
            continue;
        }
        // A wake-up wins over a frame that is ready at the same moment.
        if (descriptors[1].revents)
            break;
        if (descriptors[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            vanished = true;
        else if (descriptors[0].revents & POLLIN)
            vanished = !deliverOne();
    }
    // Only a vanished camera reports here, on the capture thread; a requested stop is reported by
    // stopRunning().
    if (vanished) {
        m_running = false;
        if (m_overlay)
            m_overlay->cameraStopped();
        if (m_endHandler)
            m_endHandler();
    }
}

bool CameraCapture::deliverOne()
{
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (control(VIDIOC_DQBUF, &buffer) < 0)
        return errno == EAGAIN;
    if (buffer.index >= m_buffers.size())
        return false;
    // The time is taken at dequeue, not from the driver's timestamp.
    const MediaTime time = MediaTime::now();
    const bool intact = !(buffer.flags & V4L2_BUF_FLAG_ERROR);
    // Frames flagged as errors, and frames when nothing consumes them, are queued again without
    // conversion.
    if ((m_frameHandler || m_overlay) && intact) {
        if (PixelBufferRef picture = m_pool->acquire()) {
            const auto* data = static_cast<const uint8_t*>(m_buffers[buffer.index].address);
            // bytesused is capped at the mapped length.
            const size_t size = std::min<size_t>(buffer.bytesused, m_buffers[buffer.index].length);
            if (CameraFrameConverter::convert(m_pixelFormat, data, size, m_bytesPerLine, *picture)) {
                if (m_frameHandler)
                    m_frameHandler(picture, time);
                if (m_overlay)
                    m_overlay->publish(picture);
            }
        }
    }
    // Failing to queue the buffer again counts as the device being gone.
    return control(VIDIOC_QBUF, &buffer) == 0;
}

} // namespace ravelt
