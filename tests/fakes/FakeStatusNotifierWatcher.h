#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace ravelt {

// An org.kde.StatusNotifierWatcher on its own connection to the session bus, as a tray host
// would run it: it keeps the items registered with it and, as the caller's peer, can read
// their properties and click them.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher() override;

    // Takes the watcher's name; false when the bus refused.
    bool start();
    void stop();

    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QDBusConnection connection() const { return m_connection; }

    // A property of a registered item, read over the bus without blocking the event loop
    // (the item may live in this very thread). Invalid when the call failed.
    QVariant itemProperty(const QString& service, const QString& name);
    // Calls the item's Activate(x, y) and waits for its answer.
    bool activateItem(const QString& service, int x, int y);

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    // An item announced a new label (its XAyatanaNewLabel signal).
    void labelChanged(const QString& label, const QString& guide);

private slots:
    void onNewLabel(const QString& label, const QString& guide);

private:
    QDBusConnection m_connection;
    QStringList m_items;
};

} // namespace ravelt
