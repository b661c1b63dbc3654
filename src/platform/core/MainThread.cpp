#include "platform/core/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace ravelt::MainThread {

bool isCurrent()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void startTask(std::function<QCoro::Task<>()> makeTask)
{
    post([makeTask = std::move(makeTask)]() mutable {
        // The factory is often a capturing lambda coroutine whose captures live in the factory
        // object, so it is moved into the frame of a wrapper coroutine that outlives it.
        // Dropping the task detaches it: the coroutine runs on and frees itself when done.
        [](std::function<QCoro::Task<>()> make) -> QCoro::Task<> {
            co_await make();
        }(std::move(makeTask));
    });
}

} // namespace ravelt::MainThread
