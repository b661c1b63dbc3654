#pragma once

#include "platform/core/Liveness.h"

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
// server's order, and their arrival and removal. One connection on its own thread keeps the
// list; nothing waits for the server. Until the server first answers, and while it is gone, the
// list is empty; a server that does not answer in time, or goes away, is connected to again
// every few seconds. The signals arrive on the main thread, after the list has changed: the
// first list the server gives counts as inputs connected.
class AudioInputs : public QObject {
    Q_OBJECT
public:
    explicit AudioInputs(QObject* parent = nullptr);
    ~AudioInputs() override;

    // The list as last heard from the server; never waits.
    QList<AudioInputInfo> list() const;

Q_SIGNALS:
    void inputConnected();
    void inputDisconnected();

private:
    struct Connection;
    Liveness m_liveness;
    std::unique_ptr<Connection> m_connection;
};

} // namespace ravelt
