/*
 * Forwards each V4L2 call to libv4l2's wrapper of the same name, except poll, which goes straight
 * to the system call. system() hands every caller the same instance.
 */
#include "platform/devices/LinuxV4l2Syscalls.h"

#include <libv4l2.h>

namespace ravelt {

int LinuxV4l2Syscalls::open(const QByteArray& path, int flags)
{
    return v4l2_open(path.constData(), flags);
}

int LinuxV4l2Syscalls::close(int fd)
{
    return v4l2_close(fd);
}

int LinuxV4l2Syscalls::ioctl(int fd, unsigned long request, void* argument)
{
    return v4l2_ioctl(fd, request, argument);
}

void* LinuxV4l2Syscalls::mmap(size_t length, int protection, int flags, int fd, off_t offset)
{
    // Passing a null address lets the mapping be placed anywhere.
    return v4l2_mmap(nullptr, length, protection, flags, fd, offset);
}

int LinuxV4l2Syscalls::munmap(void* address, size_t length)
{
    return v4l2_munmap(address, length);
}

int LinuxV4l2Syscalls::poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds)
{
    // The global qualifier is needed here, since a plain poll would name this member and call it
    // again.
    return ::poll(descriptors, count, timeoutMilliseconds);
}

std::shared_ptr<V4l2Syscalls> V4l2Syscalls::system()
{
    // A function-local static is created once and safely even under concurrent first calls, so
    // every caller shares it.
    static const auto instance = std::make_shared<LinuxV4l2Syscalls>();
    return instance;
}

} // namespace ravelt
