/*
 * Routes termination signals into Qt's event loop with the self-pipe technique. The handler writes
 * the signal number as one byte into one end of a socket pair, and a QSocketNotifier on the other
 * end wakes the main thread, which reads every pending byte and emits received(). The pair and the
 * handler are process-wide globals.
 */
#include "platform/desktop/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravelt {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Global because the handler can reach nothing else; -1 while no pair is open.
int pipeEnds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // Only async-signal-safe calls here: the number goes to the main thread through the pair.
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking ends keep the handler from hanging on a full buffer and let readPending's loop
    // end when it runs dry. If the pair cannot be made, no handler is installed and the signals
    // keep their default effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // Defaults are restored before the ends close, so a late signal never writes to a closed
    // descriptor.
    for (const int signalNumber : handledSignals)
        ::signal(signalNumber, SIG_DFL);
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::readPending()
{
    unsigned char number = 0;
    // One notification can stand for several signals, so bytes are read until read() reports none
    // left.
    while (::read(pipeEnds[1], &number, 1) == 1)
        emit received(number);
}

} // namespace ravelt
