/*
 * Serves a flat menu over the com.canonical.dbusmenu interface. Entry i is stored at
 * m_entries[i-1], and id 0 is the root. The constructor registers the marshalled types once and
 * exports the object; queries build their answers from properties and layoutOf. Each addEntry
 * raises m_revision and signals the new layout. Clicks are queued on the event loop rather than
 * run inside the bus call. The stream operators at the end give the wire form of the three
 * structs.
 */
#include "platform/desktop/DBusMenu.h"

#include "platform/core/Logger.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTimer>

namespace ravelt {

namespace {

const Logger& log()
{
    static const Logger logger("DBusMenu");
    return logger;
}

// The static's initializer runs the lambda only once per process, however many menus are made. The
// types must be registered before registerObject so the typed slots can be marshalled.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

DBusMenu::DBusMenu(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    registerTypes();
    // Only Q_SCRIPTABLE slots and signals and SCRIPTABLE properties are exported. If the export
    // fails, the failure is only logged and the menu stays unreachable on the bus.
    if (!m_connection.registerObject(QString::fromLatin1(objectPath), this,
                                     QDBusConnection::ExportScriptableContents |
                                         QDBusConnection::ExportScriptableProperties))
        log().error("The tray item's menu could not be put on the session bus: %s",
                    qUtf8Printable(m_connection.lastError().message()));
}

DBusMenu::~DBusMenu()
{
    m_connection.unregisterObject(QString::fromLatin1(objectPath));
}

void DBusMenu::addEntry(const QString& label, std::function<void()> action)
{
    m_entries.push_back({label, std::move(action)});
    // The revision is raised before the signal, so hosts receive the new number. Parent 0 says the
    // root's layout changed; for example, the first entry makes the revision 2.
    emit LayoutUpdated(++m_revision, 0);
}

// Requires exists(id). The root carries only children-display and each entry only its label. Names
// that are not known are dropped without an error. Example: the label "A_B" is sent as "A__B".
QVariantMap DBusMenu::properties(int id, const QStringList& names) const
{
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        // An underscore marks a mnemonic in this protocol; a doubled one shows as itself.
        QString label = m_entries[size_t(id - 1)].label;
        all.insert(QStringLiteral("label"), label.replace(QLatin1Char('_'), QStringLiteral("__")));
    }
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : names)
        if (all.contains(name))
            asked.insert(name, all.value(name));
    return asked;
}

DBusMenuLayoutItem DBusMenu::layoutOf(int id, int depth, const QStringList& names) const
{
    // Only the root has children. Depth -1 never equals 0, so it lists every entry; depth 0 gives
    // the root alone.
    DBusMenuLayoutItem item{id, properties(id, names), {}};
    if (id == 0 && depth != 0)
        for (int entry = 1; entry <= int(m_entries.size()); ++entry)
            item.children.append(layoutOf(entry, depth - 1, names));
    return item;
}

void DBusMenu::refuseUnknown(int id)
{
    // sendErrorReply is valid only while a bus call is being handled; a direct C++ caller just
    // gets the normal return value.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1").arg(id));
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout)
{
    // The layout is left untouched here; the error reply takes the place of the returned revision
    // on the bus.
    if (!exists(parentId)) {
        refuseUnknown(parentId);
        return m_revision;
    }
    layout = layoutOf(parentId, recursionDepth, propertyNames);
    return m_revision;
}

QList<DBusMenuItemProperties> DBusMenu::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    // Ids that do not exist are left out, as hosts ask for items of a layout they may hold stale.
    QList<DBusMenuItemProperties> list;
    for (int id : ids)
        if (exists(id))
            list.append({id, properties(id, propertyNames)});
    return list;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name)
{
    // Asking for just the one name gives either that property or an empty map; an unknown id is
    // treated the same way.
    const QVariantMap found = exists(id) ? properties(id, {name}) : QVariantMap();
    if (!found.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu item %1 has no property %2").arg(id).arg(name));
        return {};
    }
    return QDBusVariant(found.value(name));
}

void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    if (!exists(id))
        return refuseUnknown(id);
    handleEvent(id, eventId);
}

QList<int> DBusMenu::EventGroup(const QList<DBusMenuEvent>& events)
{
    QList<int> unknown;
    for (const DBusMenuEvent& event : events) {
        if (exists(event.id))
            handleEvent(event.id, event.eventId);
        else
            unknown.append(event.id);
    }
    // The error goes out only when every requested id is unknown. A partial miss just returns the
    // unknown ids.
    if (!events.isEmpty() && unknown.size() == events.size() && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has none of the items"));
    return unknown;
}

void DBusMenu::handleEvent(int id, const QString& eventId)
{
    // "opened", "closed" and "hovered" need nothing; the host waits for no action.
    if (id == 0 || eventId != QLatin1String("clicked"))
        return;
    // The action runs after the bus call has returned, so it cannot hold up the host's reply.
    // Using this as the context object drops the call if the menu is destroyed first.
    QTimer::singleShot(0, this, [this, id] {
        if (exists(id) && m_entries[size_t(id - 1)].action)
            m_entries[size_t(id - 1)].action();
    });
}

bool DBusMenu::AboutToShow(int id)
{
    if (!exists(id))
        refuseUnknown(id);
    else if (id == 0)
        emit opening();
    return false;
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    // Unknown ids are reported through idErrors rather than an error reply. The empty return value
    // means no item needs an update.
    idErrors.clear();
    for (int id : ids)
        if (!exists(id))
            idErrors.append(id);
    if (ids.contains(0))
        emit opening();
    return {};
}

// Writes the (ia{sv}av) form: each child is wrapped in a variant, and that variant recurses into
// this same operator.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item)
{
    // Cleared first so that a reused item does not keep children from an earlier read.
    item.children.clear();
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem childItem;
        // After unmarshalling, the variant holds a QDBusArgument, which is decoded recursively
        // into the child.
        child.variant().value<QDBusArgument>() >> childItem;
        item.children.append(childItem);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

// The (isvu) form: id, event name, data and timestamp, in that order.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace ravelt
