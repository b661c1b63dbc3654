/*
 * Acts as the tray's watcher. Items register their service names with it, and it, as their peer,
 * reads their properties through org.freedesktop.DBus.Properties and calls their activation
 * methods, all on its own connection. Every call goes out asynchronously, and waitForReply spins a
 * local event loop so that an item served by this same thread can still answer. XAyatanaNewLabel
 * signals on the item path are relayed as labelChanged.
 */
#include "platform/desktop/FakeStatusNotifierWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace ravelt {

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Waits for a reply while the event loop runs, so that an item in this thread can answer.
QDBusMessage waitForReply(const QDBusPendingCall& call)
{
    QDBusPendingCallWatcher watcher(call);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // The loop quits after five seconds whether or not an answer came. If the call had already
    // finished, the loop never runs.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    return watcher.reply();
}

} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : FakeBusService(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"))
{
    // The empty service name matches any sender, so a label signal from any item on that path and
    // interface is received.
    connection().connect(QString(), itemPath, itemInterface, QStringLiteral("XAyatanaNewLabel"), this,
                         SLOT(onNewLabel(QString, QString)));
    registerOnBus();
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    // A service that registers again is kept once, in the place of its first registration.
    if (!m_items.contains(service))
        m_items.append(service);
}

// Hosts are accepted and not recorded.
void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {}

void FakeStatusNotifierWatcher::onNewLabel(const QString& label, const QString& guide)
{
    emit labelChanged(label, guide);
}

QVariant FakeStatusNotifierWatcher::itemProperty(const QString& service, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << itemInterface << name;
    const QDBusMessage reply = waitForReply(connection().asyncCall(call));
    // An error reply or a reply without arguments gives an invalid QVariant.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get answers with a variant, which is unwrapped to the property's own value.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QVariantMap FakeStatusNotifierWatcher::itemProperties(const QString& service)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("GetAll"));
    call << itemInterface;
    const QDBusMessage reply = waitForReply(connection().asyncCall(call));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QVariantMap properties;
    // GetAll answers with a dictionary of variants, which is demarshalled into the map.
    reply.arguments().first().value<QDBusArgument>() >> properties;
    return properties;
}

bool FakeStatusNotifierWatcher::activateItem(const QString& service, int x, int y, const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, itemPath, itemInterface, method);
    call << x << y;
    // Only a normal reply counts as success, so an error reply or a timeout gives false.
    return waitForReply(connection().asyncCall(call)).type() == QDBusMessage::ReplyMessage;
}

} // namespace ravelt

namespace ravelt {

QString FakeStatusNotifierWatcher::itemToolTip(const QString& service)
{
    // (icon name, icon pixmaps, title, description)
    const QDBusArgument argument = itemProperty(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
    // The icon name is read only to step past it. Each pixmap (width, height, bytes) is read and
    // discarded so that the argument reaches the title. The description after the title is left
    // unread.
    QString iconName;
    QString title;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title;
    return title;
}

} // namespace ravelt
