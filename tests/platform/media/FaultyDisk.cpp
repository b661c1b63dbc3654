/*
 * Wraps each file call so it is first counted by kind and may wait while that kind is held, then
 * fails with the set errno or passes to the base FileOperations. The object installs itself for
 * its lifetime, so it must outlive every call made through it. Directory opens and folder closes
 * are not counted; folder syncs count as FolderSync.
 */
#include "FaultyDisk.h"

#include <cerrno>
#include <fcntl.h>
#include <thread>

namespace ravelt::test {

namespace {

bool isFolder(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

FaultyDisk::FaultyDisk()
{
    FileOperations::install(this);
}

FaultyDisk::~FaultyDisk()
{
    FileOperations::install(nullptr);
}

void FaultyDisk::failCall(Call call, int n, int error)
{
    m_error = error;
    m_failingCall = call;
    m_failingN = n;
}

bool FaultyDisk::fails(Call call)
{
    // Every call is counted, failing or not; only the call whose count equals the set n fails, so
    // failCall(Write, 3, ENOSPC) fails the third write alone.
    const int n = ++m_counts[int(call)];
    if (call != m_failingCall || n != m_failingN)
        return false;
    errno = m_error;
    return true;
}

int FaultyDisk::open(const char* path, int flags, mode_t mode)
{
    if (!(flags & O_DIRECTORY) && fails(Call::Open))
        return -1;
    return FileOperations::open(path, flags, mode);
}

void FaultyDisk::hold(Call call)
{
    std::lock_guard guard(m_holdMutex);
    m_held = call;
}

void FaultyDisk::release()
{
    {
        std::lock_guard guard(m_holdMutex);
        m_held.reset();
    }
    m_released.notify_all();
}

void FaultyDisk::waitWhileHeld(Call call)
{
    std::unique_lock lock(m_holdMutex);
    // Blocks until m_held is no longer this kind; release clears it under the mutex, then wakes
    // every waiter.
    m_released.wait(lock, [this, call] { return m_held != call; });
}

ssize_t FaultyDisk::pwrite(int fd, const void* data, size_t size, off_t offset)
{
    waitWhileHeld(Call::Write);
    if (m_writeDelay.count() > 0)
        std::this_thread::sleep_for(m_writeDelay);
    if (fails(Call::Write))
        return -1;
    return FileOperations::pwrite(fd, data, size, offset);
}

int FaultyDisk::fdatasync(int fd)
{
    // A held sync counts as made: the disk has it and does not answer.
    const bool failing = fails(Call::DataSync);
    // errno is saved because the wait may change it before the failure is reported.
    const int error = errno;
    waitWhileHeld(Call::DataSync);
    if (failing) {
        errno = error;
        return -1;
    }
    return FileOperations::fdatasync(fd);
}

int FaultyDisk::fsync(int fd)
{
    const Call call = isFolder(fd) ? Call::FolderSync : Call::DataSync;
    waitWhileHeld(call);
    if (fails(call))
        return -1;
    return FileOperations::fsync(fd);
}

int FaultyDisk::close(int fd)
{
    // A failing close still closes the descriptor, so nothing is left open though −1 is returned.
    if (!isFolder(fd) && fails(Call::Close)) {
        FileOperations::close(fd);
        return -1;
    }
    return FileOperations::close(fd);
}

} // namespace ravelt::test
