#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include "platform/desktop/DBusMenu.h"
#include "platform/desktop/StatusNotifierItemProperties.h"

namespace ravelt {

// One picture of an icon as the StatusNotifierItem protocol sends it: ARGB32, big-endian.
struct StatusNotifierIconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using StatusNotifierIconPixmaps = QList<StatusNotifierIconPixmap>;

struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierIconPixmaps iconPixmap;
    QString title;
    QString description;
};

// ravelt's tray item as a StatusNotifierItem on the session bus, with the text label that
// hosts showing labels read ("XAyatanaLabel"), published only while it has text. It owns its
// bus name and object; registerWithWatcher() announces it to the org.kde.StatusNotifierWatcher. Hosts that pop up the item's menu on a
// right-click instead of asking for a context menu get one whose entry opens the panel.
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category SCRIPTABLE true)
    Q_PROPERTY(QString Id READ id SCRIPTABLE true)
    Q_PROPERTY(QString Title READ title SCRIPTABLE true)
    Q_PROPERTY(QString Status READ status SCRIPTABLE true)
    Q_PROPERTY(int WindowId READ windowId SCRIPTABLE true)
    Q_PROPERTY(QString IconName READ iconName SCRIPTABLE true)
    Q_PROPERTY(ravelt::StatusNotifierIconPixmaps IconPixmap READ iconPixmap SCRIPTABLE true)
    Q_PROPERTY(QString OverlayIconName READ emptyName SCRIPTABLE true)
    Q_PROPERTY(ravelt::StatusNotifierIconPixmaps OverlayIconPixmap READ noPixmaps SCRIPTABLE true)
    Q_PROPERTY(QString AttentionIconName READ emptyName SCRIPTABLE true)
    Q_PROPERTY(ravelt::StatusNotifierIconPixmaps AttentionIconPixmap READ noPixmaps SCRIPTABLE true)
    Q_PROPERTY(QString AttentionMovieName READ emptyName SCRIPTABLE true)
    Q_PROPERTY(ravelt::StatusNotifierToolTip ToolTip READ toolTip SCRIPTABLE true)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu SCRIPTABLE true)
    Q_PROPERTY(QDBusObjectPath Menu READ menu SCRIPTABLE true)
    Q_PROPERTY(QString XAyatanaLabel READ label SCRIPTABLE true)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide SCRIPTABLE true)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex SCRIPTABLE true)

public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* objectPath = "/StatusNotifierItem";

    // The item on the connection, under "org.kde.StatusNotifierItem-<pid>-<n>".
    StatusNotifierItem(QDBusConnection connection, QString id, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    QString serviceName() const { return m_serviceName; }
    // Announces the item to the watcher (again, e.g. after a new watcher started).
    void registerWithWatcher();

    void setIcon(const QIcon& icon);
    void setTitle(const QString& title);
    void setToolTip(const QString& text);
    // The text shown beside the icon; guide is the longest text it will take, so that hosts
    // can keep the width steady. Empty: no label; a label that goes away takes the item to a new
    // bus name, announced again, since a host keeps the last label it was sent.
    void setLabel(const QString& label, const QString& guide);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    StatusNotifierIconPixmaps iconPixmap() const { return m_pixmaps; }
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(DBusMenu::objectPath); }
    QString label() const { return m_label; }
    QString labelGuide() const { return m_labelGuide; }
    uint orderingIndex() const { return 0; }
    QString emptyName() const { return {}; }
    StatusNotifierIconPixmaps noPixmaps() const { return {}; }

    // A click as the host reported it: its point in the host's units, and where the pointer
    // was in root pixels when the report came.
    struct Activation {
        QPoint point;
        std::optional<QPoint> pointer;
    };
    std::optional<Activation> lastActivation() const { return m_lastActivation; }

public slots:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

signals:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);
    Q_SCRIPTABLE void XAyatanaNewLabel(const QString& label, const QString& guide);

    // A click on the item with any button, the host's request for a context menu and the
    // menu's entry: ravelt's menu is its panel.
    void activated();

private:
    void activate(const Activation& activation);
    void takeNewServiceName();

    QDBusConnection m_connection;
    DBusMenu m_menu;
    StatusNotifierItemProperties m_properties;
    QString m_serviceName;
    QString m_id;
    QString m_title;
    QString m_toolTip;
    QString m_label;
    QString m_labelGuide;
    StatusNotifierIconPixmaps m_pixmaps;
    std::optional<Activation> m_lastActivation;
    std::optional<QPoint> m_menuOpenedAt;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierIconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierIconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

} // namespace ravelt

Q_DECLARE_METATYPE(ravelt::StatusNotifierIconPixmap)
Q_DECLARE_METATYPE(ravelt::StatusNotifierToolTip)
