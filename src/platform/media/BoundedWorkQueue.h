#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ravelt {

// A thread that runs work items in order from a queue of limited length. Producers that must
// not wait use submit(), which refuses work when the queue is full; a pipeline stage feeding
// the next one uses submitWaiting().
class BoundedWorkQueue {
public:
    explicit BoundedWorkQueue(size_t capacity);
    ~BoundedWorkQueue();
    BoundedWorkQueue(const BoundedWorkQueue&) = delete;
    BoundedWorkQueue& operator=(const BoundedWorkQueue&) = delete;

    bool hasRoom() const;
    // Queues the work unless the queue is full or finished.
    bool submit(std::function<void()> work);
    // Waits for room; false when the queue was finished or aborted meanwhile.
    bool submitWaiting(std::function<void()> work);

    // No more work is accepted; what is queued runs, then lastWork, then the thread ends.
    void finish(std::function<void()> lastWork = {});
    void waitUntilDone();
    // Drops the queued work; the item running now completes.
    void requestAbort();
    void abort();
    bool isAborted() const;

private:
    bool push(std::function<void()> work, bool waitForRoom);
    void run();

    size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_work;
    bool m_finished = false;
    bool m_aborted = false;

    std::mutex m_joinMutex;
    std::thread m_thread;
};

} // namespace ravelt
