/*
 * Runs a private PulseAudio daemon as a child process whose runtime folder, state folder and
 * native socket all live in one temporary directory, so tests reach it through address() and not
 * the desktop's server. start() launches it and polls the socket until a connection succeeds.
 * stop() ends it, and the destructor calls stop(), so the daemon does not outlive the object.
 */
#include "support/TestSoundServer.h"

#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTest>

namespace ravelt {

TestSoundServer::~TestSoundServer()
{
    stop();
}

QString TestSoundServer::address() const
{
    // PulseAudio's unix: address form, e.g. unix:<temporary dir>/native.
    return QStringLiteral("unix:") + socketPath();
}

QString TestSoundServer::socketPath() const
{
    return m_directory.filePath(QStringLiteral("native"));
}

bool TestSoundServer::start()
{
    // Runtime and state paths point into the temporary directory, so this daemon shares no files
    // with any other one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_directory.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_directory.filePath(QStringLiteral("state")));
    // Off the session bus, whose name for the sound server the desktop's own one holds.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process.setProcessEnvironment(environment);
    // The daemon's stderr reaches the test's stderr; its stdout stays in the QProcess buffer.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // As root it must be told that it is no system-wide instance.
    m_process.start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=false"),
                     QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                     QStringLiteral("-L"),
                     QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socketPath(),
                     QStringLiteral("-L"), QStringLiteral("module-null-source")});
    // waitForStarted only proves that the program launched; the socket may not exist yet.
    if (!m_process.waitForStarted())
        return false;
    // Tries a connection of up to 100 ms each time until qWaitFor's default timeout runs out;
    // false if no connection ever succeeds.
    return QTest::qWaitFor([&] {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        return probe.waitForConnected(100);
    });
}

void TestSoundServer::stop()
{
    // Nothing to do when the server was never started or has already ended, so calling stop()
    // twice is harmless.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first and allows 5 s; after that, kills it and waits for the killed process to
    // end.
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished();
}

} // namespace ravelt
