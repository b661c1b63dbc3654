#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace ravelt {

// A socket that takes connections into its backlog and never answers: a sound server that
// has stalled.
class SilentSoundServer {
public:
    SilentSoundServer();
    ~SilentSoundServer();
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    bool isListening() const { return m_listener >= 0; }
    // "unix:" and the socket's path.
    QByteArray address() const { return "unix:" + m_path; }

private:
    QTemporaryDir m_directory;
    QByteArray m_path;
    int m_listener = -1;
};

} // namespace ravelt
