#include "platform/desktop/TrayItem.h"

#include "platform/core/Logger.h"
#include "platform/core/Screen.h"
#include "platform/desktop/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

namespace ravelt {

TrayItem::TrayItem(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcherName = QString::fromLatin1(StatusNotifierItem::watcherService);
    if (bus.isConnected()) {
        m_watcher = std::make_unique<QDBusServiceWatcher>(watcherName, bus,
                                                          QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    if (newOwner.isEmpty())
                        useSystemTrayIcon();
                    else
                        useStatusNotifierItem();
                });
    }
    if (bus.isConnected() && bus.interface()->isServiceRegistered(watcherName))
        useStatusNotifierItem();
    else
        useSystemTrayIcon();
}

TrayItem::~TrayItem() = default;

TrayItem::Kind TrayItem::kind() const
{
    return m_item ? Kind::statusNotifierItem : Kind::systemTrayIcon;
}

void TrayItem::useStatusNotifierItem()
{
    // A new watcher (the tray restarted) needs the item announced again.
    if (!m_item) {
        // Only ever made while no watcher runs: Qt's tray icon would otherwise become a
        // second item on the bus.
        m_trayIcon.reset();
        m_item = std::make_unique<StatusNotifierItem>(QDBusConnection::sessionBus(), QStringLiteral("ravelt"));
        connect(m_item.get(), &StatusNotifierItem::activated, this, &TrayItem::activated);
        apply();
        emit kindChanged(Kind::statusNotifierItem);
    }
    m_item->registerWithWatcher();
}

void TrayItem::useSystemTrayIcon()
{
    if (m_trayIcon)
        return;
    m_item.reset();
    // Qt embeds the icon by itself once a tray starts.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Logger("TrayItem").error("No tray is running: ravelt's item shows once one starts");
    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The second of two quick clicks arrives as a double click only: it is a click all the same.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick ||
            reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::MiddleClick)
            emit activated();
    });
    apply();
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
    return m_toolTip.isEmpty() ? m_label : m_toolTip + QLatin1Char(' ') + m_label;
}

void TrayItem::apply()
{
    if (m_item) {
        m_item->setTitle(QStringLiteral("ravelt"));
        m_item->setToolTip(effectiveToolTip());
        m_item->setLabel(m_label, m_labelGuide);
    }
    if (m_trayIcon)
        m_trayIcon->setToolTip(effectiveToolTip());
    if (m_item && m_item->iconPixmap().isEmpty() && !m_icon.isNull())
        m_item->setIcon(m_icon);
    if (m_trayIcon && m_trayIcon->icon().cacheKey() != m_icon.cacheKey())
        m_trayIcon->setIcon(m_icon);
}

std::optional<QRect> TrayItem::geometry() const
{
    if (m_trayIcon) {
        const QRect rect = m_trayIcon->geometry();
        return rect.isValid() && !rect.isEmpty() ? std::optional(rect) : std::nullopt;
    }
    // The host names the point of an activation in root pixels.
    if (m_item)
        if (const auto point = m_item->lastActivationPosition())
            return QRect(Screen::qtOfPixel(*point).toPoint(), QSize(1, 1));
    return std::nullopt;
}

} // namespace ravelt
