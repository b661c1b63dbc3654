/*
 * Checks that a TerminationSignals object turns SIGTERM, SIGINT and SIGHUP raised in this process
 * into its received signal, carrying the signal's number, without ending the process, and that
 * destroying it restores the default action of SIGTERM.
 */
#include "platform/desktop/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

TEST(TerminationSignalsTest, EachSignalArrivesOnTheMainThreadInsteadOfEndingTheProcess)
{
    {
        TerminationSignals termination;
        QSignalSpy received(&termination, &TerminationSignals::received);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            // The process survives raise() only because a handler is installed, and the number
            // must then come back through the event loop, hence the wait.
            ASSERT_EQ(::raise(signalNumber), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000)) << signalNumber;
            EXPECT_EQ(received.takeFirst().at(0).toInt(), signalNumber);
        }
    }
    // Once it is gone, the signals have their default action again.
    struct sigaction action = {};
    // A null new action makes sigaction only read the current disposition.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

} // namespace
} // namespace ravelt
