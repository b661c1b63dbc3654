/*
 * Stands in for the status notifier watcher on a named private session-bus connection, so a test
 * can see which items register and can query or activate them as a tray host would. start()
 * listens for the XAyatanaNewLabel signal and exports this object and the watcher's well-known
 * name. stop() removes both and forgets the registered items. Calls to an item are sent
 * asynchronously and awaited by running a local event loop. That loop lets an item living on the
 * test's own thread answer instead of blocking.
 */
#include "FakeStatusNotifierWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace ravelt {

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// Waits for a reply while the event loop runs, so that an item in this thread can answer.
QDBusMessage waitForReply(const QDBusPendingCall& call)
{
    QDBusPendingCallWatcher watcher(call);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // The timer caps the wait at 5000 ms; a call already finished skips the loop entirely.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    return watcher.reply();
}

} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-status-notifier-watcher")))
{
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    // stop() runs first so the name and object are unregistered while the connection still exists.
    stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-status-notifier-watcher"));
}

bool FakeStatusNotifierWatcher::start()
{
    // An empty service string matches this signal from any sender on that path and interface.
    m_connection.connect(QString(), QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                         QStringLiteral("XAyatanaNewLabel"), this, SLOT(onNewLabel(QString, QString)));
    // True only if both the export and the name registration succeed; because of &&, the name is
    // never requested when the export fails.
    return m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                           QDBusConnection::ExportAllProperties) &&
           m_connection.registerService(watcherName);
}

void FakeStatusNotifierWatcher::stop()
{
    m_connection.unregisterService(watcherName);
    m_connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    m_items.clear();
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    // Hosts accept a bus name or an object path; ravelt sends its bus name.
    if (!m_items.contains(service))
        m_items.append(service);
    // Emitted even for a repeated registration, while m_items keeps each service only once.
    emit StatusNotifierItemRegistered(service);
}

// Host registrations are accepted and ignored.
void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {}

void FakeStatusNotifierWatcher::onNewLabel(const QString& label, const QString& guide)
{
    emit labelChanged(label, guide);
}

QVariant FakeStatusNotifierWatcher::itemProperty(const QString& service, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    // Properties.Get takes the interface name first, then the property name.
    call << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = waitForReply(m_connection.asyncCall(call));
    // An error reply, a timeout or a reply without arguments yields an invalid QVariant.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a D-Bus variant, which is unwrapped here.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool FakeStatusNotifierWatcher::activateItem(const QString& service, int x, int y)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"),
                                                       QStringLiteral("Activate"));
    call << x << y;
    // Only a normal method reply counts as success; an error reply or a timeout gives false.
    return waitForReply(m_connection.asyncCall(call)).type() == QDBusMessage::ReplyMessage;
}

} // namespace ravelt
