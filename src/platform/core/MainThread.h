#pragma once

#include "platform/core/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace ravelt {

// The main thread is the Qt event loop's. "Starting something on the main thread" always
// posts it to the loop: it never runs inline, so the caller returns first.
namespace MainThread {

bool isCurrent();
void post(std::function<void()> work);
// Posts the start of an asynchronous operation; the task is neither kept nor cancelled.
void startTask(std::function<QCoro::Task<>()> makeTask);

} // namespace MainThread

namespace detail {

template <typename T>
class SerialQueueAwaiter {
public:
    SerialQueueAwaiter(SerialQueue& queue, std::function<T()> work)
        : m_queue(queue)
        , m_work(std::move(work))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_queue.async([this, awaiting] {
            try {
                if constexpr (std::is_void_v<T>)
                    m_work();
                else
                    m_result.emplace(m_work());
            } catch (...) {
                m_exception = std::current_exception();
            }
            MainThread::post([awaiting] { awaiting.resume(); });
        });
    }
    T await_resume()
    {
        if (m_exception)
            std::rethrow_exception(m_exception);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_result);
    }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    SerialQueue& m_queue;
    std::function<T()> m_work;
    std::optional<Stored> m_result;
    std::exception_ptr m_exception;
};

} // namespace detail

// Awaits work done on a serial queue from a coroutine on the main thread, without blocking
// the event loop; the coroutine resumes on the main thread. An exception of the work is
// rethrown to the awaiting coroutine.
template <typename Work>
auto runOn(SerialQueue& queue, Work work)
{
    using Result = std::invoke_result_t<Work>;
    return detail::SerialQueueAwaiter<Result>(queue, std::function<Result()>(std::move(work)));
}

} // namespace ravelt
