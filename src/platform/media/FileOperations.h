#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ravelt {

// The file system calls with which the movie writer and its finisher reach the disk, each as
// the system call of the same name (errno set on failure). Tests put their own in place to
// make the disk slow or failing where a real one cannot be made to.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t pwrite(int fd, const void* data, size_t size, off_t offset);
    virtual ssize_t pread(int fd, void* data, size_t size, off_t offset);
    virtual int fstat(int fd, struct stat* info);
    virtual int fdatasync(int fd);
    virtual int fsync(int fd);
    virtual int ftruncate(int fd, off_t size);
    virtual int close(int fd);

    // The operations in use: the system's, unless a test installed its own.
    static FileOperations& current();
    // Tests: `operations` (nullptr for the system's) serves every later call. It must
    // outlive the files written while it is installed.
    static void install(FileOperations* operations);
};

} // namespace ravelt
