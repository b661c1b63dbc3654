/*
 * Plays the notification daemon on the bus. Notify records each call under a new id, and a test
 * acts as the user through invokeAction and closeNotification, which emit the server's signals
 * from the server's own connection, so their sender is its unique name. forgeActionInvoked sends
 * the same signal from a separate, short-lived connection, whose sender is another unique name.
 */
#include "platform/desktop/FakeNotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace ravelt {

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage actionInvokedSignal(uint id, const QString& actionKey)
{
    // The signal carries the server's object path and interface, so only its sender differs
    // between a genuine signal and a forged one.
    QDBusMessage signal = QDBusMessage::createSignal(path, interfaceName, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    return signal;
}

} // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : FakeBusService(interfaceName, path)
    , m_capabilities(std::move(capabilities))
{
    registerOnBus();
}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey)
{
    connection().send(actionInvokedSignal(id, actionKey));
}

void FakeNotificationServer::closeNotification(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interfaceName, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    connection().send(signal);
}

void FakeNotificationServer::forgeActionInvoked(uint id, const QString& actionKey)
{
    // A fresh connection has a unique name of its own, unlike the server's.
    QDBusConnection forger = newConnection();
    forger.send(actionInvokedSignal(id, actionKey));
    // The bus handles a client's messages in order: once it answered, it has routed the signal.
    forger.interface()->serviceOwner(forger.baseService());
    // Closing the connection makes the forger's unique name disappear from the bus.
    QDBusConnection::disconnectFromBus(forger.name());
}

uint FakeNotificationServer::Notify(const QString& appName, uint, const QString& appIcon, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout)
{
    // Ids count up from 1, one per call. replacesId is ignored, so a replacing call also gets a
    // new id and a new entry.
    const uint id = m_nextId++;
    m_notifications.append({id, appName, appIcon, summary, body, actions, hints, expireTimeout});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // Emits NotificationClosed at once, without checking that the id was ever handed out.
    closeNotification(id, 3);
}

// QtDBus turns the non-const reference parameters into extra output arguments, so callers get four
// strings with the name first.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("ravelt tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake notification server");
}

} // namespace ravelt
