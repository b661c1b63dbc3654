/*
 * Posts notifications to the desktop's notification server over the bus and routes its answers to
 * the response handler. add looks up the request's category and asks the server for its
 * capabilities. It then builds a Notify call from them and records the returned id, with the
 * sender's unique name, in m_posted. The ActionInvoked and NotificationClosed slots find an id
 * through postedBy, which also checks the sender. serverChanged drops the entries of any server
 * that no longer owns the name. The application's icon is looked for once, on the first add, and
 * reused as an image-data hint.
 */
#include "platform/desktop/DBusNotifications.h"

#include "platform/desktop/DBusNames.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>

namespace ravelt {
namespace {

// The picture of the image-data hint: rows of 8-bit RGBA.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    // These defaults describe RGBA8888: alpha present, 8 bits a sample, 4 channels. Only the size,
    // the row length and the bytes vary from image to image.
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

// Writes the fields in the order of the hint's (iiibiiay) structure. The reading operator below
// must keep the same order, and qDBusRegisterMetaType needs both operators.
QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.bytesPerRow << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.bytesPerRow >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace ravelt

// Lets QVariant carry the struct. The constructor's registration and QVariant::fromValue in add
// rely on it.
Q_DECLARE_METATYPE(ravelt::NotificationImage)

namespace ravelt {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
const QString applicationName = QStringLiteral("ravelt");
// A sound of the freedesktop sound theme; servers that play sounds know it.
const QString defaultSoundName = QStringLiteral("message-new-instant");
const QString actionsCapability = QStringLiteral("actions");

// Whether an icon theme can give the server the application's icon by its name. Every theme
// falls back on hicolor, where the installation puts it.
bool iconNameInstalled()
{
    // Each generic data folder is searched in its hicolor theme, with the user's .icons folder put
    // first. Any size folder whose apps folder holds ravelt.svg or ravelt.png counts, for example
    // icons/hicolor/48x48/apps/ravelt.png.
    QStringList bases = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (QString& base : bases)
        base += QStringLiteral("/icons/hicolor");
    bases.prepend(QDir::homePath() + QStringLiteral("/.icons/hicolor"));
    for (const QString& base : std::as_const(bases)) {
        for (const QString& size : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir apps(base + QLatin1Char('/') + size + QStringLiteral("/apps"));
            if (apps.exists(applicationName + QStringLiteral(".svg")) || apps.exists(applicationName + QStringLiteral(".png")))
                return true;
        }
    }
    return false;
}

// The application's own icon for the server to show, where no icon theme has it by name (a
// build that runs from its build folder); none where the name will do.
std::optional<NotificationImage> iconImage()
{
    const QIcon icon = QGuiApplication::windowIcon();
    // A null window icon gives no picture, and Notify then names the icon instead.
    if (icon.isNull() || iconNameInstalled())
        return std::nullopt;
    constexpr int side = 128;
    // The conversion makes the bytes match the hint's fixed 8-bit, 4-channel layout. The row
    // length is taken from the image because rows may be padded. A 128 by 128 image has 512 bytes
    // a row and 65536 in all.
    const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;
    NotificationImage picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.bytesPerRow = int(image.bytesPerLine());
    picture.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return picture;
}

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
    // An error answer or an empty one yields no capabilities. A failed query therefore posts a
    // plain, unescaped notification with no buttons, rather than making add fail.
    if (capabilitiesReply.type() != QDBusMessage::ReplyMessage || capabilitiesReply.arguments().isEmpty())
        return {};
    return capabilitiesReply.arguments().constFirst().toStringList();
}

QDBusMessage notifyCall(const NotificationRequest& request, const NotificationCategory& category,
                        const QVariant& iconPicture,
                        const QStringList& serverCapabilities)
{
    // Buttons are sent only when the category has some and the server announces actions. Otherwise
    // the actions list goes out empty.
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
    // With a picture, the icon name is cleared so that the server shows the image-data hint.
    // Otherwise the installed icon is named.
    QString icon = applicationName;
    if (iconPicture.isValid()) {
        hints.insert(QStringLiteral("image-data"), iconPicture);
        icon.clear();
    }

    QDBusMessage notify = serverCall(QStringLiteral("Notify"));
    // Notify takes these arguments in order: the application name, a replaces-id of 0 for a new
    // notification, the icon, the summary, the body, the actions, the hints, and a timeout of -1
    // that leaves expiry to the server.
    notify.setArguments({applicationName, uint(0), icon, request.title, body, actions, hints, int(-1)});
    return notify;
}

// The id the server gave the notification.
uint notificationId(const QDBusMessage& notifyReply)
{
    // An error answer is thrown as an Error to add's caller. An answer whose first value is not a
    // uint is refused as malformed, so a wrong id is never recorded.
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
    // Registration has to happen before add marshals an image-data hint.
    qDBusRegisterMetaType<NotificationImage>();
    // Given the service name, the bus delivers only signals of the name's current owner.
    m_connection.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString, QDBusMessage)));
    // Each slot takes the message as its last argument, so postedBy can compare the signal's
    // sender with the server recorded for the id.
    m_connection.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint, QDBusMessage)));
    // Every owner change, including the server going away, reaches serverChanged, which prunes
    // m_posted.
    auto* watcher = new QDBusServiceWatcher(serviceName, m_connection,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DBusNotifications::serverChanged);
}

void DBusNotifications::setNotificationCategories(const QList<NotificationCategory>& categories)
{
    // Replaces all earlier categories. When an identifier appears twice, the last one given is
    // kept.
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
    // Nothing is asked of the user: whether the name is reachable is the answer. A failing bus
    // throws from isServiceAvailable.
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
    // An unknown category identifier yields a default category, with no actions and no desktop
    // category.
    const NotificationCategory category = m_categories.value(request.categoryIdentifier);
    const QStringList serverCapabilities = co_await this->serverCapabilities();
    if (!category.actions.isEmpty() && !serverCapabilities.contains(actionsCapability))
        m_logger.info("The notification server shows no actions; \"%s\" is posted without them",
                      qUtf8Printable(request.title));
    // Looked for once: it reads every icon folder, on the interface thread.
    if (!m_iconLookedFor) {
        if (const std::optional<NotificationImage> image = iconImage())
            m_iconPicture = QVariant::fromValue(*image);
        // Set even when no picture was made, so the folder search never runs again.
        m_iconLookedFor = true;
    }
    const QDBusPendingCall pending =
        m_connection.asyncCall(notifyCall(request, category, m_iconPicture, serverCapabilities));
    const QDBusMessage reply = co_await pending;
    // Throws on a failed post, so nothing is recorded for it.
    const uint id = notificationId(reply);
    // The sender's unique name is kept so it can be compared with the sender of later signals for
    // this id.
    m_posted.insert(id, Posted{reply.service(), request.identifier, request.categoryIdentifier, request.userInfo});
}

const DBusNotifications::Posted* DBusNotifications::postedBy(uint id, const QDBusMessage& message) const
{
    const auto found = m_posted.constFind(id);
    // An id unknown here, or one sent by another sender, counts as not posted. Another
    // application's notification with the same number is therefore ignored.
    if (found == m_posted.constEnd() || found->server != message.service())
        return nullptr;
    return &*found;
}

void DBusNotifications::actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    const Posted* posted = postedBy(id, message);
    // Without a handler the action is dropped, but the entry stays until the close signal arrives.
    if (!posted || !m_responseHandler)
        return;
    m_responseHandler(NotificationResponse{actionKey, posted->requestIdentifier, posted->categoryIdentifier,
                                           posted->userInfo});
}

void DBusNotifications::notificationClosed(uint id, uint, const QDBusMessage& message)
{
    // The reason is ignored: any close removes the entry, and a later action for that id is then
    // ignored.
    if (postedBy(id, message))
        m_posted.remove(id);
}

// When the name loses its owner, newOwner is empty and every entry goes. When a new server takes
// the name, all entries of the old one go.
void DBusNotifications::serverChanged(const QString&, const QString&, const QString& newOwner)
{
    // Ids are the issuing server's; a server that went away closes nothing any more.
    m_posted.removeIf([&](const auto& entry) { return entry.value().server != newOwner; });
}

} // namespace ravelt
