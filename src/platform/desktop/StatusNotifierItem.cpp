/*
 * Publishes the application's tray item on the D-Bus session bus under the StatusNotifierItem
 * interface. The constructor exports the object, its menu and a properties adaptor, then takes a
 * per-process bus name, and registerWithWatcher() announces that name. Setters store state and
 * emit the protocol's change signals, so hosts re-read the values through m_properties. Clicks
 * reported by the host and the menu entry added here all go through activate(), which records
 * where the click was and emits activated(). Icons become the protocol's list of big-endian ARGB32
 * pictures, and the custom structs get D-Bus marshalling operators, registered once per process.
 */
#include "platform/desktop/StatusNotifierItem.h"

#include "platform/core/Logger.h"
#include "platform/core/Screen.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QtEndian>
#include <atomic>

namespace ravelt {

namespace {

// Built on first use and shared by every function in this file.
const Logger& log()
{
    static const Logger logger("StatusNotifierItem");
    return logger;
}

void registerTypes()
{
    // The static initializer runs the registrations only on the first call, however many items are
    // made; Qt needs them before any of these types is marshalled.
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierIconPixmap>();
        qDBusRegisterMetaType<StatusNotifierIconPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Renders the icon at each common tray size and packs each picture row by row as 32-bit ARGB
// words. Sizes the icon cannot render are skipped, so a null icon gives an empty list.
StatusNotifierIconPixmaps toPixmaps(const QIcon& icon)
{
    StatusNotifierIconPixmaps pixmaps;
    for (int size : {16, 22, 24, 32, 48}) {
        // The icon may hand back a smaller picture than asked for, so width and height are taken
        // from the image, not from size.
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        StatusNotifierIconPixmap pixmap{image.width(), image.height(), {}};
        // Four bytes per pixel, e.g. 22 × 22 gives 1936 bytes; the product starts in qsizetype so
        // large sizes do not overflow int.
        pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            // qToBigEndian stores each native 0xAARRGGBB word as the bytes A, R, G, B on any host.
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

// Where the pointer is, in root pixels.
QPoint pointerPixel()
{
    // QCursor gives Qt's logical coordinates; a 1×1 rectangle is converted by Screen::pixelsOfQt
    // and its top-left taken as the pointer's pixel.
    return Screen::pixelsOfQt(QRectF(QCursor::pos(), QSizeF(1, 1))).topLeft();
}

} // namespace

// Member order matters: m_menu and m_properties take m_connection, which is declared before them
// and so already set, and m_title starts as the id until setTitle changes it.
StatusNotifierItem::StatusNotifierItem(QDBusConnection connection, QString id, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_menu(m_connection)
    , m_properties(*this, m_connection)
    , m_id(std::move(id))
    , m_title(m_id)
{
    // Must come before registerObject, which exports properties of these custom types.
    registerTypes();
    // The host asks for the menu when the item is clicked: the pointer is on the item then,
    // and the panel belongs there.
    connect(&m_menu, &DBusMenu::opening, this, [this] { m_menuOpenedAt = pointerPixel(); });
    // The pointer has moved on to the entry by now: the click was where the menu opened.
    m_menu.addEntry(QStringLiteral("Open %1").arg(m_id), [this] {
        // The same pixel goes in as both point and pointer, so TrayItem::clickPixel finds the
        // scale-1 reading at distance 0 and keeps it.
        const QPoint at = m_menuOpenedAt.value_or(pointerPixel());
        activate({at, at});
    });
    // Properties are answered by m_properties, not by Qt.
    if (!m_connection.registerObject(QString::fromLatin1(objectPath), this,
                                     QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAdaptors))
        log().error("The tray item could not be put on the session bus: %s",
                    qUtf8Printable(m_connection.lastError().message()));
    // The name is taken after the object is registered, so a host that sees the name can already
    // reach the object.
    takeNewServiceName();
}

void StatusNotifierItem::takeNewServiceName()
{
    // Shared by every item in the process, so a replacement name never repeats an earlier one:
    // with pid 4321 the first is …-4321-1, the next …-4321-2.
    static std::atomic<int> counter{0};
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                        .arg(QCoreApplication::applicationPid())
                        .arg(++counter);
    // A name that could not be taken is still kept in m_serviceName; the item carries on and only
    // logs.
    if (!m_connection.registerService(m_serviceName))
        log().error("The tray item could not take the bus name %s: %s", qUtf8Printable(m_serviceName),
                    qUtf8Printable(m_connection.lastError().message()));
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Only the current name is released here; names given up in setLabel were released there.
    m_connection.unregisterObject(QString::fromLatin1(objectPath));
    m_connection.unregisterService(m_serviceName);
}

void StatusNotifierItem::registerWithWatcher()
{
    // Called asynchronously so a slow or absent tray never blocks the caller; only the item's bus
    // name is sent.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService),
                                                       QStringLiteral("/StatusNotifierWatcher"),
                                                       QString::fromLatin1(watcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // The watcher deletes itself once the reply is in, so repeated registrations do not pile
        // up watchers under the item.
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError())
            log().error("The tray did not take ravelt's item: %s", qUtf8Printable(reply.error().message()));
    });
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // Unlike the text setters, every call emits NewIcon, even for the same icon.
    m_pixmaps = toPixmaps(icon);
    emit NewIcon();
}

void StatusNotifierItem::setTitle(const QString& title)
{
    // Equal text emits nothing, so TrayItem::apply() can call this on every change without sending
    // hosts needless signals.
    if (title == m_title)
        return;
    m_title = title;
    emit NewTitle();
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    emit NewToolTip();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide)
{
    // A guide without a label is dropped, so repeated clears compare equal below and return early.
    const QString newGuide = label.isEmpty() ? QString() : guide;
    if (label == m_label && newGuide == m_labelGuide)
        return;
    // Taken before the members are overwritten: only a label that existed needs withdrawing.
    const bool hadLabel = !m_label.isEmpty();
    m_label = label;
    m_labelGuide = newGuide;
    if (!m_label.isEmpty()) {
        // Any non-empty label, new or changed, is pushed with its guide in the signal itself.
        emit XAyatanaNewLabel(m_label, m_labelGuide);
        return;
    }
    // From empty to empty there is nothing to withdraw.
    if (!hadLabel)
        return;
    // No host can be sent "no label": an empty one is still a label to mate-panel, which then
    // hides the icon. Under a new name the item is new to every host, which reads it afresh
    // without one.
    const QString previous = m_serviceName;
    // The new name is taken and announced before the old one is released, so the item is never
    // without a name on the bus.
    takeNewServiceName();
    registerWithWatcher();
    m_connection.unregisterService(previous);
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const
{
    // Only the description carries text; icon name, pixmaps and title stay empty.
    return {QString(), {}, m_toolTip, QString()};
}

// The host's point is kept together with where the pointer is now, so TrayItem::clickPixel can
// work out the units the host used.
void StatusNotifierItem::Activate(int x, int y)
{
    activate({QPoint(x, y), pointerPixel()});
}

void StatusNotifierItem::SecondaryActivate(int x, int y)
{
    activate({QPoint(x, y), pointerPixel()});
}

void StatusNotifierItem::ContextMenu(int x, int y)
{
    activate({QPoint(x, y), pointerPixel()});
}

// Accepted and ignored, so a host's scroll call does not fail on the bus.
void StatusNotifierItem::Scroll(int, const QString&) {}

void StatusNotifierItem::activate(const Activation& activation)
{
    // Stored before the signal so slots connected to activated() already read this click from
    // lastActivation().
    m_lastActivation = activation;
    emit activated();
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierIconPixmap& pixmap)
{
    // Field order width, height, bytes gives the (iiay) structure; the reading operator below must
    // keep the same order.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierIconPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip)
{
    argument.beginStructure();
    // Marshalled as (sa(iiay)ss); the reading operator below mirrors this order.
    argument << toolTip.iconName << toolTip.iconPixmap << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.iconPixmap >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

} // namespace ravelt
