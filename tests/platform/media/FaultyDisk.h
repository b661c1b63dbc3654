#pragma once

#include "platform/media/FileOperations.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <optional>

namespace ravelt::test {

// The system's file operations with faults a real disk gives rarely or never on demand: the
// n-th call of a kind fails with an error, every write is slow, or calls of a kind hang. Installed for its lifetime.
class FaultyDisk : public FileOperations {
public:
    enum class Call { Open, Write, DataSync, FolderSync, Close };

    FaultyDisk();
    ~FaultyDisk() override;
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

    // The `n`-th call (from 1) of the kind to the movie file fails with `error`; the folder's
    // opening and sync count for FolderSync only. Calls before and after succeed.
    void failCall(Call call, int n, int error);
    // Every write to a file takes this much longer.
    void delayWrites(std::chrono::milliseconds delay) { m_writeDelay = delay; }
    // Calls of the kind wait, as on a disk that has stopped answering, until released.
    void hold(Call call);
    void release();
    int calls(Call call) const { return m_counts[int(call)]; }

    int open(const char* path, int flags, mode_t mode) override;
    ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override;
    int fdatasync(int fd) override;
    int fsync(int fd) override;
    int close(int fd) override;

private:
    // Counts the call; true when it is the one to fail, with errno set.
    bool fails(Call call);
    void waitWhileHeld(Call call);

    std::atomic<int> m_counts[5] = {};
    // Set while the writer's threads make their calls.
    std::atomic<Call> m_failingCall = Call::Write;
    std::atomic<int> m_failingN = 0;
    std::atomic<int> m_error = 0;
    std::chrono::milliseconds m_writeDelay{0};
    std::mutex m_holdMutex;
    std::condition_variable m_released;
    std::optional<Call> m_held;
};

} // namespace ravelt::test
