/*
 * Serves a source folder at a mount point through bindfs in the foreground, so the started process
 * is the server itself. SIGSTOP then freezes it and every access to the mount hangs. A watchdog
 * resumes it after 20 s unless answer comes first. answer wakes and joins the watchdog before
 * resuming.
 */
#include "StoppableMount.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>
#include <csignal>

namespace ravelt {

StoppableMount::StoppableMount()
{
    // Nothing cached by the kernel: every question goes to the server.
    m_server.start(QStringLiteral("bindfs"), {QStringLiteral("-f"), QStringLiteral("-o"),
                                              QStringLiteral("attr_timeout=0,entry_timeout=0,negative_timeout=0"),
                                              m_source.path(), m_mountPoint.path()});
    if (m_server.waitForStarted())
        m_pid = pid_t(m_server.processId());
    // Counted as mounted only once the mount point appears in the mount table, within 10 s.
    m_mounted = m_pid > 0 && QTest::qWaitFor([&] { return isMountPoint(); }, 10000);
}

StoppableMount::~StoppableMount()
{
    // A stopped server cannot act on termination, so it is resumed first.
    answer();
    if (m_server.state() == QProcess::NotRunning)
        return;
    // -z detaches lazily, without waiting for users of the mount.
    QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint.path()});
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

void StoppableMount::stopAnswering()
{
    signal(SIGSTOP);
    m_answered = false;
    m_watchdog = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // The wait fails only on timeout with m_answered still false; the watchdog then resumes
        // the server and records that it had to.
        if (!m_answering.wait_for(lock, std::chrono::seconds(20), [this] { return m_answered; })) {
            m_answeredByWatchdog = true;
            signal(SIGCONT);
        }
    });
}

void StoppableMount::answer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_answered = true;
    }
    m_answering.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    signal(SIGCONT);
}

QString StoppableMount::makeFolder(const QString& name) const
{
    return QDir().mkpath(sourceFilePath(name)) ? filePath(name) : QString();
}

void StoppableMount::signal(int number) const
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

bool StoppableMount::isMountPoint() const
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    // Spaces on both sides match the whole mount-point field, not a longer path sharing its
    // prefix.
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" " + m_mountPoint.path().toUtf8() + " ");
}

} // namespace ravelt
