/*
 * Each virtual method passes its arguments unchanged to the POSIX call of the same name, so the
 * base class works on the real disk. current() returns the replacement stored by install() when
 * there is one, and otherwise a single static base instance.
 */
#include "platform/media/FileOperations.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace ravelt {

namespace {

FileOperations& systemOperations()
{
    static FileOperations operations;
    return operations;
}

// Atomic so that install() and current() on different threads each see a whole pointer; it owns
// nothing.
std::atomic<FileOperations*> installed = nullptr;

} // namespace

int FileOperations::open(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

ssize_t FileOperations::pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return ::pwrite(fd, data, size, offset);
}

ssize_t FileOperations::pread(int fd, void* data, size_t size, off_t offset)
{
    return ::pread(fd, data, size, offset);
}

int FileOperations::fstat(int fd, struct stat* info)
{
    return ::fstat(fd, info);
}

int FileOperations::fdatasync(int fd)
{
    return ::fdatasync(fd);
}

int FileOperations::fsync(int fd)
{
    return ::fsync(fd);
}

int FileOperations::ftruncate(int fd, off_t size)
{
    return ::ftruncate(fd, size);
}

int FileOperations::close(int fd)
{
    return ::close(fd);
}

FileOperations& FileOperations::current()
{
    FileOperations* operations = installed.load();
    return operations ? *operations : systemOperations();
}

void FileOperations::install(FileOperations* operations)
{
    installed = operations;
}

} // namespace ravelt
