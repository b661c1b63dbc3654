/*
 * Declares the libv4l2 implementation of V4l2Syscalls, overriding each call; it holds no state.
 */
#pragma once

#include "platform/devices/V4l2Syscalls.h"

namespace ravelt {

class LinuxV4l2Syscalls : public V4l2Syscalls {
public:
    int open(const QByteArray& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, size_t length) override;
    int poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds) override;
};

} // namespace ravelt
