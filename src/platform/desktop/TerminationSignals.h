#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace ravelt {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the main thread, so that the application
// can finish its work before it exits instead of dying mid-write. One per process; while it
// exists, those signals no longer end the process by themselves.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPending();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace ravelt
