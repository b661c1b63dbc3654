/*
 * Keeps one tray presence for the application and switches its backend at run time. A
 * QDBusServiceWatcher on the StatusNotifierWatcher name picks the D-Bus StatusNotifierItem while a
 * watcher owns that name, and Qt's QSystemTrayIcon otherwise; each switch destroys the other
 * backend, so at most one exists. Icon, tooltip and label live in members and apply() copies them
 * into whichever backend exists, and both backends forward clicks as activated(). geometry() gives
 * the tray icon's rectangle, or for the D-Bus item a click point worked out by clickPixel().
 */
#include "platform/desktop/TrayItem.h"

#include "platform/core/Logger.h"
#include "platform/core/Screen.h"
#include "platform/desktop/DockWindows.h"
#include "platform/desktop/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

namespace ravelt {

TrayItem::TrayItem(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcherName = QString::fromLatin1(StatusNotifierItem::watcherService);
    // Without a session bus nothing is watched and Qt's tray icon is the only choice.
    if (bus.isConnected()) {
        m_watcher = std::make_unique<QDBusServiceWatcher>(watcherName, bus,
                                                          QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // An empty new owner means the watcher left the bus; any new owner, including
                    // a restarted watcher, goes to useStatusNotifierItem, which re-announces an
                    // existing item.
                    if (newOwner.isEmpty())
                        useSystemTrayIcon();
                    else
                        useStatusNotifierItem();
                });
    }
    // Checked after the watcher is connected, so a watcher that appears in between is still seen.
    if (bus.isConnected() && bus.interface()->isServiceRegistered(watcherName))
        useStatusNotifierItem();
    else
        useSystemTrayIcon();
}

TrayItem::~TrayItem() = default;

TrayItem::Kind TrayItem::kind() const
{
    // The kind follows from which backend pointer is set.
    return m_item ? Kind::statusNotifierItem : Kind::systemTrayIcon;
}

void TrayItem::useStatusNotifierItem()
{
    // A new watcher (the tray restarted) needs the item announced again.
    if (!m_item) {
        // Only ever made while no watcher runs: Qt's tray icon would otherwise become a
        // second item on the bus.
        m_trayIcon.reset();
        // A fresh item has no icon, tooltip or label, so apply() fills it before kindChanged is
        // emitted.
        m_item = std::make_unique<StatusNotifierItem>(QDBusConnection::sessionBus(), QStringLiteral("ravelt"));
        connect(m_item.get(), &StatusNotifierItem::activated, this, &TrayItem::activated);
        apply();
        emit kindChanged(Kind::statusNotifierItem);
    }
    // Runs on every call, including for an item that already exists.
    m_item->registerWithWatcher();
}

void TrayItem::useSystemTrayIcon()
{
    // Already on the tray icon: repeated owner-lost signals rebuild nothing.
    if (m_trayIcon)
        return;
    m_item.reset();
    // Qt embeds the icon by itself once a tray starts.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Logger("TrayItem").error("No tray is running: ravelt's item shows once one starts");
    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    // Any other reason, such as Unknown, emits nothing.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The second of two quick clicks arrives as a double click only: it is a click all the same.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick ||
            reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::MiddleClick)
            emit activated();
    });
    apply();
    // A null icon would leave an empty slot in the tray, so the icon stays hidden until setIcon
    // supplies one.
    if (!m_icon.isNull())
        m_trayIcon->show();
    emit kindChanged(Kind::systemTrayIcon);
}

void TrayItem::setIcon(const QIcon& icon)
{
    m_icon = icon;
    if (m_item)
        m_item->setIcon(icon);
    if (m_trayIcon) {
        m_trayIcon->setIcon(icon);
        // Same rule as on creation: hidden while the icon is null.
        m_trayIcon->setVisible(!icon.isNull());
    }
}

void TrayItem::setToolTip(const QString& text)
{
    m_toolTip = text;
    apply();
}

void TrayItem::setLabel(const QString& label, const QString& guide)
{
    m_label = label;
    m_labelGuide = guide;
    apply();
}

QString TrayItem::effectiveToolTip() const
{
    // The label also goes into the tooltip where it is drawn: not every host shows labels.
    if (m_label.isEmpty())
        return m_toolTip;
    // E.g. tooltip "ravelt" and label "3" give "ravelt 3"; with no tooltip, the label alone.
    return m_toolTip.isEmpty() ? m_label : m_toolTip + QLatin1Char(' ') + m_label;
}

void TrayItem::apply()
{
    // The item's setters skip unchanged values, so calling apply() on every change only signals
    // what differs.
    if (m_item) {
        m_item->setTitle(QStringLiteral("ravelt"));
        m_item->setToolTip(effectiveToolTip());
        m_item->setLabel(m_label, m_labelGuide);
    }
    if (m_trayIcon)
        m_trayIcon->setToolTip(effectiveToolTip());
    // Set only when the item has no pictures yet, which covers a newly made item; later icons
    // reach it through setIcon.
    if (m_item && m_item->iconPixmap().isEmpty() && !m_icon.isNull())
        m_item->setIcon(m_icon);
    // Comparing cache keys avoids resetting an icon that is already in place.
    if (m_trayIcon && m_trayIcon->icon().cacheKey() != m_icon.cacheKey())
        m_trayIcon->setIcon(m_icon);
}

std::optional<QRect> TrayItem::geometry() const
{
    if (m_trayIcon) {
        const QRect rect = m_trayIcon->geometry();
        // An empty or invalid rectangle from the tray counts as unknown.
        return rect.isValid() && !rect.isEmpty() ? std::optional(rect) : std::nullopt;
    }
    if (!m_item || !m_item->lastActivation())
        return std::nullopt;
    const StatusNotifierItem::Activation activation = *m_item->lastActivation();
    bool pointerOverDock = false;
    // Without a pointer reading, the pointer counts as not over a dock.
    if (activation.pointer)
        pointerOverDock = DockWindows::read().frameAt(Screen::qtOfPixel(*activation.pointer).toPoint()).has_value();
    // GTK scales by whole numbers only; other toolkits by the screens' ratios.
    QList<double> scales{1, 2, 3};
    // E.g. one screen at 1.5 gives {1, 2, 3, 1.5}; a ratio already listed is not added again, so
    // each scale is tried once.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (!scales.contains(screen->devicePixelRatio()))
            scales.append(screen->devicePixelRatio());
    }
    const QPoint pixel = clickPixel(activation.point, activation.pointer, pointerOverDock, scales);
    // The chosen root pixel goes back to Qt's coordinates as a 1×1 rectangle.
    return QRect(Screen::qtOfPixel(pixel).toPoint(), QSize(1, 1));
}

QPoint TrayItem::clickPixel(QPoint hostPoint, std::optional<QPoint> pointer, bool pointerOverDock,
                            const QList<double>& scales)
{
    // With no pointer to compare against, the host's point is taken as root pixels.
    if (!pointer)
        return hostPoint;
    // About an icon with its label at scale 2.
    constexpr int reach = 64;
    std::optional<QPoint> nearest;
    // E.g. host point (500, 10), pointer (1003, 25), scales {1, 2, 3}: the readings lie 518, 8 and
    // 502 away, so (1000, 20) is nearest and within reach. On a tie the earlier scale stays, as
    // the comparison is strict.
    for (const double scale : scales) {
        const QPoint reading = (QPointF(hostPoint) * scale).toPoint();
        if (!nearest || (reading - *pointer).manhattanLength() < (*nearest - *pointer).manhattanLength())
            nearest = reading;
    }
    if (nearest && (*nearest - *pointer).manhattanLength() <= reach)
        return *nearest;
    // No reading within reach: the pointer if it is over a dock, else the host's point unscaled.
    return pointerOverDock ? *pointer : hostPoint;
}

} // namespace ravelt
