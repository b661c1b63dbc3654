#pragma once

#include <QByteArray>
#include <memory>
#include <poll.h>
#include <sys/types.h>

namespace ravelt {

// The handful of system calls that video capture makes on a V4L2 node. Calls behave like
// their C counterparts: -1 (or MAP_FAILED) with errno set on failure. The system one goes
// through libv4l2, which also offers BGR24/RGB24 for cameras that only send compressed
// frames; tests put a simulated device behind this seam.
class V4l2Syscalls {
public:
    virtual ~V4l2Syscalls() = default;

    virtual int open(const QByteArray& path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, size_t length) = 0;
    virtual int poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds) = 0;

    static std::shared_ptr<V4l2Syscalls> system();
};

} // namespace ravelt
