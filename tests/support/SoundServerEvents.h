#pragma once

#include <QProcess>
#include <QString>

namespace ravelt {

// What the sound server announces while this lives (pactl subscribe), such as each client that
// connects and each record stream made.
class SoundServerEvents {
public:
    SoundServerEvents();
    ~SoundServerEvents();
    SoundServerEvents(const SoundServerEvents&) = delete;
    SoundServerEvents& operator=(const SoundServerEvents&) = delete;

    // How many events of the kind ("new", "remove", "change") on the facility ("client",
    // "source-output", ...) have come so far.
    int count(const QString& kind, const QString& facility);

private:
    QProcess m_process;
    QString m_told;
};

} // namespace ravelt
