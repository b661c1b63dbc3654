#pragma once

#include <QDBusConnection>
#include <QObject>

namespace ravelt {

// A service a test puts on the session bus, on a connection of its own, so that it has its
// own unique name like a program of its own. Its public slots are its D-Bus methods. It owns
// the name while it lives.
class FakeBusService : public QObject {
    Q_OBJECT
public:
    FakeBusService(QString serviceName, QString objectPath);
    ~FakeBusService() override;

    // False when the object or the name could not be registered.
    bool isRegistered() const { return m_registered; }
    QString uniqueName() const { return m_connection.baseService(); }

    // Whether the bus would start a program of the machine for the name: tests that need
    // the name to be missing cannot run then.
    static bool isActivatable(const QString& serviceName);

protected:
    // Registers this object and takes the name; called by the derived constructor, once the
    // object is complete.
    void registerOnBus();
    QDBusConnection& connection() { return m_connection; }
    const QString& objectPath() const { return m_objectPath; }
    const QString& serviceName() const { return m_serviceName; }

    static QDBusConnection newConnection();

private:
    QString m_serviceName;
    QString m_objectPath;
    QDBusConnection m_connection;
    bool m_registered = false;
};

} // namespace ravelt
