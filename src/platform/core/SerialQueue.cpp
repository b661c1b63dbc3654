/*
 * Runs queued closures in order on one dedicated thread, handing them over through a mutex-guarded
 * deque and a condition variable. run marks its thread with a thread-local pointer, which lets
 * isCurrent and currentLabel tell which queue is running the caller.
 */
#include "platform/core/SerialQueue.h"

#include <future>
#include <pthread.h>

namespace ravelt {

namespace {
thread_local const SerialQueue* runningQueue = nullptr;
}

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Thread names are limited to 15 characters; the label's last part is the useful one.
    const QString shortName = m_label.section(QLatin1Char('.'), -1).left(15);
    pthread_setname_np(m_thread.native_handle(), shortName.toUtf8().constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard guard(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task)
{
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const
{
    return runningQueue == this;
}

QString SerialQueue::currentLabel()
{
    return runningQueue ? runningQueue->label() : QString();
}

void SerialQueue::run()
{
    runningQueue = this;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // An empty queue here means stopping was set, so the thread returns only after every
            // queued task has run.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The task runs outside the lock, so it may queue further tasks without deadlocking.
        task();
    }
}

} // namespace ravelt
