#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ravelt {

// A PulseAudio server of the test alone, reached through its own socket, with one input (a
// null source). It can be stopped and started again.
class TestSoundServer {
public:
    ~TestSoundServer();

    QString address() const;
    // Starts the server and waits until it takes connections.
    bool start();
    void stop();

private:
    QString socketPath() const;

    QTemporaryDir m_directory;
    QProcess m_process;
};

} // namespace ravelt
