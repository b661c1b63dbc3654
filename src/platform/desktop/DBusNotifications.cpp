#include "platform/desktop/DBusNotifications.h"

#include "platform/desktop/DBusNames.h"

#include <QCoro/QCoroDBus>
#include <QDBusServiceWatcher>

namespace ravelt {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
const QString applicationName = QStringLiteral("ravelt");
// A sound of the freedesktop sound theme; servers that play sounds know it.
const QString defaultSoundName = QStringLiteral("message-new-instant");
const QString actionsCapability = QStringLiteral("actions");

// Built outside the coroutines: GCC 12 cannot compile QStringLiteral inside one.
QDBusMessage serverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
}

QDBusMessage capabilitiesCall()
{
    return serverCall(QStringLiteral("GetCapabilities"));
}

QStringList capabilities(const QDBusMessage& capabilitiesReply)
{
    if (capabilitiesReply.type() != QDBusMessage::ReplyMessage || capabilitiesReply.arguments().isEmpty())
        return {};
    return capabilitiesReply.arguments().constFirst().toStringList();
}

QDBusMessage notifyCall(const NotificationRequest& request, const NotificationCategory& category,
                        const QStringList& serverCapabilities)
{
    const bool withActions = !category.actions.isEmpty() && serverCapabilities.contains(actionsCapability);
    // Such a server reads the body as markup: a path with "&" or "<" in it would break it.
    const QString body = serverCapabilities.contains(QStringLiteral("body-markup")) ? request.body.toHtmlEscaped()
                                                                                      : request.body;
    QStringList actions;
    if (withActions) {
        // A click on the notification itself is offered with its buttons: without them there
        // is nothing a click could do.
        actions << Notifications::defaultActionIdentifier() << QString();
        for (const NotificationAction& action : category.actions)
            actions << action.identifier << action.title;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), applicationName);
    if (!category.desktopCategory.isEmpty())
        hints.insert(QStringLiteral("category"), category.desktopCategory);
    if (request.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), defaultSoundName);

    QDBusMessage notify = serverCall(QStringLiteral("Notify"));
    notify.setArguments({applicationName, uint(0), applicationName, request.title, body, actions, hints, int(-1)});
    return notify;
}

// The id the server gave the notification.
uint notificationId(const QDBusMessage& notifyReply)
{
    if (notifyReply.type() != QDBusMessage::ReplyMessage)
        throw DBusNames::toError(QDBusError(notifyReply));
    if (notifyReply.arguments().isEmpty() || notifyReply.arguments().constFirst().metaType().id() != QMetaType::UInt)
        throw Error(QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"), QDBusError::InvalidSignature,
                    QStringLiteral("The notification server answered without a notification id"));
    return notifyReply.arguments().constFirst().toUInt();
}

} // namespace

DBusNotifications::DBusNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_logger(QStringLiteral("Notifications"))
{
    // Given the service name, the bus delivers only signals of the name's current owner.
    m_connection.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString, QDBusMessage)));
    m_connection.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint, QDBusMessage)));
    auto* watcher = new QDBusServiceWatcher(serviceName, m_connection,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DBusNotifications::serverChanged);
}

void DBusNotifications::setNotificationCategories(const QList<NotificationCategory>& categories)
{
    m_categories.clear();
    for (const NotificationCategory& category : categories)
        m_categories.insert(category.identifier, category);
}

void DBusNotifications::setResponseHandler(ResponseHandler handler)
{
    m_responseHandler = std::move(handler);
}

QCoro::Task<bool> DBusNotifications::requestAuthorization()
{
    co_return co_await DBusNames::isServiceAvailable(m_connection, serviceName);
}

QCoro::Task<QStringList> DBusNotifications::serverCapabilities()
{
    const QDBusPendingCall pending = m_connection.asyncCall(capabilitiesCall());
    const QDBusMessage reply = co_await pending;
    co_return capabilities(reply);
}

QCoro::Task<> DBusNotifications::add(NotificationRequest request)
{
    const NotificationCategory category = m_categories.value(request.categoryIdentifier);
    const QStringList serverCapabilities = co_await this->serverCapabilities();
    if (!category.actions.isEmpty() && !serverCapabilities.contains(actionsCapability))
        m_logger.info("The notification server shows no actions; \"%s\" is posted without them",
                      qUtf8Printable(request.title));
    const QDBusPendingCall pending = m_connection.asyncCall(notifyCall(request, category, serverCapabilities));
    const QDBusMessage reply = co_await pending;
    const uint id = notificationId(reply);
    m_posted.insert(id, Posted{reply.service(), request.identifier, request.categoryIdentifier, request.userInfo});
}

const DBusNotifications::Posted* DBusNotifications::postedBy(uint id, const QDBusMessage& message) const
{
    const auto found = m_posted.constFind(id);
    if (found == m_posted.constEnd() || found->server != message.service())
        return nullptr;
    return &*found;
}

void DBusNotifications::actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    const Posted* posted = postedBy(id, message);
    if (!posted || !m_responseHandler)
        return;
    m_responseHandler(NotificationResponse{actionKey, posted->requestIdentifier, posted->categoryIdentifier,
                                           posted->userInfo});
}

void DBusNotifications::notificationClosed(uint id, uint, const QDBusMessage& message)
{
    if (postedBy(id, message))
        m_posted.remove(id);
}

void DBusNotifications::serverChanged(const QString&, const QString&, const QString& newOwner)
{
    // Ids are the issuing server's; a server that went away closes nothing any more.
    m_posted.removeIf([&](const auto& entry) { return entry.value().server != newOwner; });
}

} // namespace ravelt
