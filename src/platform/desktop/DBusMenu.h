#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

class QDBusArgument;

namespace ravelt {

// One item of a menu's layout and, down to the depth asked for, its children.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// A flat menu on the session bus in the com.canonical.dbusmenu protocol, which tray hosts pop
// up for a StatusNotifierItem whose Menu property names it: entries with a label each, and an
// action run when the host reports the entry clicked. Item 0 is the root; entries are 1, 2, …
// Calls naming an item that does not exist get an InvalidArgs error.
class DBusMenu : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version SCRIPTABLE true)
    Q_PROPERTY(QString TextDirection READ textDirection SCRIPTABLE true)
    Q_PROPERTY(QString Status READ status SCRIPTABLE true)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath SCRIPTABLE true)

public:
    static constexpr const char* objectPath = "/MenuBar";

    // The menu's object on the connection, at objectPath, while it lives.
    explicit DBusMenu(QDBusConnection connection, QObject* parent = nullptr);
    ~DBusMenu() override;

    // Adds an entry at the end; the label is shown as it stands (no mnemonic).
    void addEntry(const QString& label, std::function<void()> action);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // recursionDepth -1: every level; 0: the item alone. No property names: every property.
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                ravelt::DBusMenuLayoutItem& layout);
    Q_SCRIPTABLE QList<ravelt::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                                       const QStringList& propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    // The ids that do not exist; an error when none does.
    Q_SCRIPTABLE QList<int> EventGroup(const QList<ravelt::DBusMenuEvent>& events);
    // The menu never changes when it opens: no update is needed.
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    // The host is about to show the menu (the root's AboutToShow).
    void opening();

private:
    struct Entry {
        QString label;
        std::function<void()> action;
    };

    bool exists(int id) const { return id >= 0 && id <= int(m_entries.size()); }
    QVariantMap properties(int id, const QStringList& names) const;
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList& names) const;
    void refuseUnknown(int id);
    void handleEvent(int id, const QString& eventId);

    QDBusConnection m_connection;
    std::vector<Entry> m_entries;
    uint m_revision = 1;
};

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

} // namespace ravelt

Q_DECLARE_METATYPE(ravelt::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(ravelt::DBusMenuItemProperties)
Q_DECLARE_METATYPE(ravelt::DBusMenuEvent)
