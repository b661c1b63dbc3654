#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace ravelt {

// A mirror of a temporary folder on a file system of its own (bindfs), whose server can stop
// answering as a network folder's does: whatever asks about a file there, or changes one, waits
// until it answers again. A watchdog answers after 20 s, so that a test that waits for the
// folder fails instead of hanging.
class StoppableMount {
public:
    StoppableMount();
    ~StoppableMount();
    StoppableMount(const StoppableMount&) = delete;
    StoppableMount& operator=(const StoppableMount&) = delete;

    bool isMounted() const { return m_mounted; }
    // A file in the mirror, reached through the server.
    QString filePath(const QString& name) const { return m_mountPoint.filePath(name); }
    // The same file in the mirrored folder, reached without the server.
    QString sourceFilePath(const QString& name) const { return m_source.filePath(name); }
    // Makes a folder without the server and gives its path through the server; nothing when it
    // could not be made.
    QString makeFolder(const QString& name) const;
    void stopAnswering();
    void answer();
    // The watchdog had to answer: something waited for the folder.
    bool answeredByWatchdog() const { return m_answeredByWatchdog; }

private:
    void signal(int number) const;
    bool isMountPoint() const;

    // Removed after the mount has gone.
    QTemporaryDir m_source;
    QTemporaryDir m_mountPoint;
    QProcess m_server;
    pid_t m_pid = 0;
    bool m_mounted = false;
    std::thread m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_answering;
    bool m_answered = false;
    std::atomic<bool> m_answeredByWatchdog = false;
};

} // namespace ravelt
