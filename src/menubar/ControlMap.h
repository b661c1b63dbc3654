#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace ravelt {

class QuillenframerApp;

// Where ravelt's named controls are on screen (the part of each not scrolled away) and what its
// tray item says, written as JSON to a file while the process runs, so that a script or a test
// outside the process can click them with real input. Buttons without a name go by their
// accessible name after "button:". Places are in the X server's pixels, with the primary
// screen's pixels per point for offsets a caller measures in points. Made only when
// RAVELT_CONTROL_MAP names the file.
class ControlMap : public QObject {
    Q_OBJECT
public:
    ControlMap(const QuillenframerApp& app, QString path, QObject* parent = nullptr);

    QByteArray describe() const;

private:
    void write();

    const QuillenframerApp& m_app;
    QString m_path;
    QByteArray m_written;
    QTimer m_timer;
};

} // namespace ravelt
