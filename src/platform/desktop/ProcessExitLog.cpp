#include "platform/desktop/ProcessExitLog.h"

#include "platform/core/Logger.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace ravelt::ProcessExitLog {

namespace {

const Logger& log()
{
    static const Logger logger(QStringLiteral("ProcessExitLog"));
    return logger;
}

QtMessageHandler previousHandler = nullptr;
std::atomic<bool> mainHasReturned{false};
// The last warning Qt gave: a library that calls exit() on its own (the X connection broke)
// usually says why just before.
QMutex lastWarningMutex;
QString lastWarning;

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    switch (type) {
    case QtFatalMsg:
        log().error("Ending on a fatal message from Qt: %s", qUtf8Printable(message));
        break;
    case QtCriticalMsg:
        log().error("Critical message from Qt: %s", qUtf8Printable(message));
        break;
    case QtWarningMsg: {
        const QMutexLocker locker(&lastWarningMutex);
        lastWarning = message;
        break;
    }
    default:
        break;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

void onTerminate()
{
    QString what = QStringLiteral("not an exception of the standard library");
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& exception) {
            what = QString::fromUtf8(exception.what());
        } catch (...) {
        }
    } else {
        what = QStringLiteral("no exception in flight");
    }
    log().error("Ending on an exception nobody caught: %s", qUtf8Printable(what));
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void onExit()
{
    if (mainHasReturned)
        return;
    const QMutexLocker locker(&lastWarningMutex);
    log().error("Ending through exit() from inside a library; Qt's last warning: %s",
                lastWarning.isEmpty() ? "none" : qUtf8Printable(lastWarning));
}

void onCrashSignal(int signalNumber)
{
    // Only async-signal-safe calls: a fixed line on stderr, then the default action (the
    // handler was reset on entry), which ends the process as if nothing had been here.
    static constexpr char prefix[] = "ravelt: ending on signal ";
    char line[64];
    std::size_t length = sizeof(prefix) - 1;
    std::memcpy(line, prefix, length);
    if (signalNumber >= 10)
        line[length++] = char('0' + signalNumber / 10);
    line[length++] = char('0' + signalNumber % 10);
    line[length++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    ::raise(signalNumber);
}

} // namespace

void install()
{
    // The logger and its sink are made before the exit handler is registered, so that they
    // are still there when it runs.
    log();
    Logger::sink();
    previousHandler = qInstallMessageHandler(onQtMessage);
    std::set_terminate(onTerminate);
    std::atexit(onExit);
    struct sigaction action = {};
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signalNumber : crashSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

void mainReturned(int status)
{
    mainHasReturned = true;
    log().info("ravelt ended with status %d", status);
}

} // namespace ravelt::ProcessExitLog
