#pragma once

#include "platform/core/MainThread.h"

#include <QTimer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ravelt {

// Work that may wait on a file system that stopped answering, as a network folder's does when
// its server is gone. It runs at once on a thread of its own that nothing joins, so that neither
// the main thread, nor work asked for later, nor the program's exit waits for it.
//
// Awaited on the main thread, which runs on meanwhile, and resumed from its event loop: gives the
// work's result, or nothing when the wait was given up first (after a bound, or by giveUp()),
// after which the result is dropped whenever it comes. Copies share the one wait.
template <typename T>
class DetachedWork {
public:
    // The work must not throw.
    explicit DetachedWork(std::function<T()> work)
        : m_state(std::make_shared<State>())
    {
        std::thread([state = m_state, work = std::move(work)] {
            T result = work();
            MainThread::post([state, result = std::move(result)]() mutable { state->settle(std::move(result)); });
        }).detach();
    }

    void giveUpAfter(std::chrono::milliseconds bound)
    {
        QTimer::singleShot(bound, [state = std::weak_ptr<State>(m_state)] {
            if (const std::shared_ptr<State> waiting = state.lock())
                waiting->settle(std::nullopt);
        });
    }
    void giveUp() { m_state->settle(std::nullopt); }

    bool await_ready() const noexcept { return m_state->settled; }
    void await_suspend(std::coroutine_handle<> awaiting) { m_state->awaiting = awaiting; }
    std::optional<T> await_resume() { return std::move(m_state->result); }

private:
    // Touched on the main thread only.
    struct State {
        bool settled = false;
        std::optional<T> result;
        std::coroutine_handle<> awaiting;

        void settle(std::optional<T> value)
        {
            if (settled)
                return;
            settled = true;
            result = std::move(value);
            // Never inside whoever gave up, which may not be waiting for it yet.
            if (awaiting)
                MainThread::post([awaiting = awaiting] { awaiting.resume(); });
        }
    };

    std::shared_ptr<State> m_state;
};

} // namespace ravelt
