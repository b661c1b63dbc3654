#pragma once

#include <memory>

namespace ravelt {

// Tells code that runs later on the main thread (a coroutine resumed after a co_await, posted
// work) whether the object that started it still exists. The object owns a Liveness; the
// later code holds a Watch taken before it waits. Both are used on the main thread only, where
// the object is also destroyed, so a Watch that reports alive stays right until it returns.
class Liveness {
public:
    class Watch {
    public:
        // Watches nothing: never alive.
        Watch() = default;
        bool isAlive() const { return !m_flag.expired(); }

    private:
        friend class Liveness;
        explicit Watch(std::weak_ptr<const bool> flag)
            : m_flag(std::move(flag))
        {
        }
        std::weak_ptr<const bool> m_flag;
    };

    Liveness() = default;
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Watch watch() const { return Watch(m_flag); }

private:
    std::shared_ptr<const bool> m_flag = std::make_shared<const bool>(true);
};

} // namespace ravelt
