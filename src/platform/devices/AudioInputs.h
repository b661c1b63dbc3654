#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace ravelt {

struct AudioInputInfo {
    QString id;   // the source's unique name
    QString name; // its description
    bool operator==(const AudioInputInfo&) const = default;
};

// The sound server's real inputs (sources that are not the monitor of an output), in the
// server's order, and their arrival and removal. One connection on its own thread; the
// signals arrive on the main thread. Without a sound server the list is empty.
class AudioInputs : public QObject {
    Q_OBJECT
public:
    explicit AudioInputs(QObject* parent = nullptr);
    ~AudioInputs() override;

    // Asks the server and waits for its answer (a round trip, a few milliseconds).
    QList<AudioInputInfo> list() const;

Q_SIGNALS:
    void inputConnected();
    void inputDisconnected();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace ravelt
