/*
 * Runs submitted work items one at a time, in order, on a single thread that the constructor
 * starts. Items wait in a deque guarded by m_mutex. push() adds an item under the lock: it either
 * refuses at once when the queue is full or finished, or first blocks on m_room. It then wakes the
 * worker through m_wake. run() pops one item, signals m_room and calls the item outside the lock,
 * and it ends once aborted or once finished and empty. finish() stops intake and lets the queue
 * drain, requestAbort() empties it, and the destructor aborts and joins, so items not yet started
 * are dropped.
 */
#include "platform/media/BoundedWorkQueue.h"

namespace ravelt {

BoundedWorkQueue::BoundedWorkQueue(size_t capacity)
    : m_capacity(capacity)
{
    m_thread = std::thread([this] { run(); });
}

BoundedWorkQueue::~BoundedWorkQueue()
{
    abort();
}

bool BoundedWorkQueue::hasRoom() const
{
    std::lock_guard guard(m_mutex);
    return !m_finished && m_work.size() < m_capacity;
}

bool BoundedWorkQueue::submit(std::function<void()> work)
{
    return push(std::move(work), false);
}

bool BoundedWorkQueue::submitWaiting(std::function<void()> work)
{
    return push(std::move(work), true);
}

bool BoundedWorkQueue::push(std::function<void()> work, bool waitForRoom)
{
    {
        std::unique_lock lock(m_mutex);
        if (waitForRoom)
            m_room.wait(lock, [this] { return m_finished || m_work.size() < m_capacity; });
        // Checked again after the wait, because finish or abort also end the wait without freeing
        // any room.
        if (m_finished || m_work.size() >= m_capacity)
            return false;
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
    return true;
}

void BoundedWorkQueue::finish(std::function<void()> lastWork)
{
    {
        std::lock_guard guard(m_mutex);
        if (m_finished)
            return;
        if (lastWork)
            m_work.push_back(std::move(lastWork));
        m_finished = true;
    }
    m_wake.notify_one();
    m_room.notify_all();
}

void BoundedWorkQueue::waitUntilDone()
{
    // The extra mutex lets only one caller join; a later caller finds the thread no longer
    // joinable.
    std::lock_guard guard(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void BoundedWorkQueue::requestAbort()
{
    {
        std::lock_guard guard(m_mutex);
        m_finished = true;
        m_aborted = true;
        m_work.clear();
    }
    m_wake.notify_one();
    m_room.notify_all();
}

void BoundedWorkQueue::abort()
{
    requestAbort();
    waitUntilDone();
}

bool BoundedWorkQueue::isAborted() const
{
    std::lock_guard guard(m_mutex);
    return m_aborted;
}

void BoundedWorkQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_aborted || !m_work.empty() || m_finished; });
            if (m_aborted || m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        m_room.notify_one();
        work();
    }
}

} // namespace ravelt
