#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ravelt {

// A named thread that runs its tasks one after another, in the order they were queued.
// The destructor runs what is already queued, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    void async(std::function<void()> task);
    // Runs the task on the queue and waits for it; must not be called from the queue itself.
    void sync(const std::function<void()>& task);
    bool isCurrent() const;

    // The label of the queue running the calling code; empty outside any queue.
    static QString currentLabel();

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace ravelt
