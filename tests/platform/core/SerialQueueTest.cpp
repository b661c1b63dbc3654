/*
 * Checks SerialQueue's ordering and label, that MainThread::post defers, that
 * MainThread::startTask posts its coroutine, and that runOn runs a function on a queue and resumes
 * the awaiting task with its result or exception.
 */
#include "platform/core/MainThread.h"
#include "platform/core/SerialQueue.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace ravelt;

TEST(SerialQueueTest, RunsTasksInOrderOnItsOwnThread)
{
    std::vector<int> order;
    QString seenLabel;
    {
        SerialQueue queue("com.quillenframer.videoSampleQueue");
        for (int i = 0; i < 100; ++i)
            queue.async([&order, i] { order.push_back(i); });
        // sync runs after the 100 async tasks queued ahead of it. Inside it, currentLabel is the
        // queue's label; on the test's thread it is empty.
        queue.sync([&] { seenLabel = SerialQueue::currentLabel(); });
    } // the destructor drains what is queued
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(seenLabel, "com.quillenframer.videoSampleQueue");
    EXPECT_TRUE(SerialQueue::currentLabel().isEmpty());
}

TEST(MainThreadTest, PostNeverRunsInline)
{
    bool ran = false;
    MainThread::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    // QTRY_VERIFY spins the event loop until the posted function runs, for up to 5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
}

TEST(MainThreadTest, StartTaskPostsTheStartAndFinishesDetached)
{
    std::vector<QString> steps;
    SerialQueue queue("com.quillenframer.test");
    MainThread::startTask([&]() -> QCoro::Task<> {
        steps.push_back("started");
        const QString label = co_await runOn(queue, [] { return SerialQueue::currentLabel(); });
        steps.push_back(label);
        steps.push_back(MainThread::isCurrent() ? "main" : "other");
    });
    steps.push_back("caller returned");
    QTRY_COMPARE_WITH_TIMEOUT(steps.size(), size_t(4), 5000);
    // "caller returned" comes first, so startTask only posts the coroutine. After runOn, the
    // coroutine is back on the main thread.
    EXPECT_EQ(steps, (std::vector<QString>{"caller returned", "started", "com.quillenframer.test", "main"}));
}

TEST(MainThreadTest, RunOnPassesExceptionsBackToTheAwaitingTask)
{
    SerialQueue queue("com.quillenframer.test");
    auto task = [&]() -> QCoro::Task<QString> {
        try {
            co_await runOn(queue, []() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    EXPECT_EQ(QCoro::waitFor(task()), "boom");
}
