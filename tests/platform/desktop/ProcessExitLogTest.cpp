/*
 * Runs each way a process can end in a death-test child that installs ProcessExitLog with a stderr
 * sink. It checks the line left on stderr for a Qt fatal message, an uncaught exception on a
 * thread, exit() after a Qt warning, a signal, and an orderly end after mainReturned.
 */
#include "platform/core/StderrLogSink.h"
#include "platform/desktop/ProcessExitLog.h"

#include <QtGlobal>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace ravelt {
namespace {

// Each way runs in a child process of its own, which it ends.
void installWithLogOnStderr()
{
    Logger::setSink(std::make_shared<StderrLogSink>());
    ProcessExitLog::install();
}

// An exception that leaves a worker thread's function ends the process.
void throwOnAThread()
{
    std::thread([] { throw std::runtime_error("the disk went away"); }).join();
}

TEST(ProcessExitLogTest, EveryUnplannedEndLeavesALine)
{
    // The threadsafe style starts each child by running the test binary again instead of forking,
    // since a child here starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            installWithLogOnStderr();
            qFatal("The X11 connection broke");
        },
        "Ending on a fatal message from Qt: The X11 connection broke");
    EXPECT_DEATH(
        {
            installWithLogOnStderr();
            throwOnAThread();
        },
        "Ending on an exception nobody caught: the disk went away");
    // The expected text escapes the parentheses of exit() because it is a regular expression.
    EXPECT_EXIT(
        {
            installWithLogOnStderr();
            qWarning("Did the X11 server die?");
            std::exit(1);
        },
        testing::ExitedWithCode(1), "Ending through exit\\(\\) from inside a library; Qt's last warning: Did the X11");
    EXPECT_EXIT(
        {
            installWithLogOnStderr();
            ::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "ravelt: ending on signal 11");
}

TEST(ProcessExitLogTest, AnOrderlyEndSaysItsStatusAndNothingMore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installWithLogOnStderr();
            ProcessExitLog::mainReturned(0);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^[^\n]*ravelt ended with status 0\n$");
}

} // namespace
} // namespace ravelt
