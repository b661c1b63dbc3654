/*
 * Tests a DBusMenu exported on the session bus by calling it the way a tray host does: reading the
 * layout at various depths and with property filters, reading group properties and the version,
 * and sending single and grouped events. Calls naming no known item must fail with InvalidArgs and
 * run nothing. Adding an entry must emit LayoutUpdated with a higher revision. A second test
 * checks that a StatusNotifierItem advertises the menu's path and that clicking its entry
 * activates the item at the pointer position from when the menu was shown.
 */
#include "platform/desktop/DBusMenu.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/StatusNotifierItem.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

// Used both as the default interface of Host::call and as the interface whose Version property is
// read through org.freedesktop.DBus.Properties.
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A tray host's side: a connection of its own on the session bus, calling the menu as a peer
// (the menu answers in this thread, so replies are awaited with the event loop running).
class Host {
public:
    explicit Host(QString service)
        : m_service(std::move(service))
    {
    }
    // Drops the named connection, since connectToBus hands back an existing connection of the same
    // name, and the next test's Host should get a fresh one.
    ~Host() { QDBusConnection::disconnectFromBus(QStringLiteral("host")); }

    QDBusMessage call(const QString& method, const QVariantList& arguments, const QString& path = DBusMenu::objectPath,
                      const QString& interface = menuInterface)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(connection.asyncCall(message));
        // On a five-second timeout the failure names the method, and whatever reply the watcher
        // holds, possibly not a real answer, is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 5000)) << method.toStdString();
        return watcher.reply();
    }

    DBusMenuLayoutItem layout(int parent, int depth, const QStringList& names, uint* revision = nullptr)
    {
        const QDBusMessage reply = call("GetLayout", {parent, depth, names});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        DBusMenuLayoutItem item;
        // An error reply carries other than two arguments, so the item is left default-constructed
        // after the EXPECT above has already failed.
        if (reply.arguments().size() == 2) {
            if (revision)
                *revision = reply.arguments().at(0).toUInt();
            reply.arguments().at(1).value<QDBusArgument>() >> item;
        }
        return item;
    }

    // A separately named connection, so the menu sees the calls coming from another peer rather
    // than from its own connection.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));

private:
    QString m_service;
};

// Labels of the direct children in order; a child without a label contributes an empty string.
QStringList labelsOf(const DBusMenuLayoutItem& item)
{
    QStringList labels;
    for (const auto& child : item.children)
        labels.append(child.properties.value("label").toString());
    return labels;
}

TEST(DBusMenuTest, AHostReadsTheLayoutAndClicksEntries)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    DBusMenu menu(bus);
    int opened = 0;
    int saved = 0;
    menu.addEntry("Open ravelt", [&] { ++opened; });
    menu.addEntry("Save_As", [&] { ++saved; });
    // The menu is exported on the test's own session connection, so its unique name is the service
    // the host calls.
    Host host(bus.baseService());

    uint revision = 0;
    const DBusMenuLayoutItem root = host.layout(0, -1, {}, &revision);
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.value("children-display").toString(), "submenu");
    ASSERT_EQ(root.children.size(), 2);
    // Entries get ids in the order addEntry was called, counting from 1, while the root is 0.
    EXPECT_EQ(root.children[0].id, 1);
    EXPECT_EQ(root.children[1].id, 2);
    // The underscore is doubled, so a host shows it literally instead of as a mnemonic marker.
    EXPECT_EQ(labelsOf(root), QStringList({"Open ravelt", "Save__As"})); // no mnemonic
    // Depth 0 returns the requested item without any children.
    EXPECT_TRUE(host.layout(0, 0, {}).children.isEmpty());
    const DBusMenuLayoutItem labelsOnly = host.layout(0, -1, {"label"});
    // With a property filter the root's children-display is dropped, while the children still
    // carry the requested label.
    EXPECT_TRUE(labelsOnly.properties.isEmpty());
    EXPECT_EQ(labelsOf(labelsOnly), QStringList({"Open ravelt", "Save__As"}));
    EXPECT_EQ(host.layout(2, -1, {}).properties.value("label").toString(), "Save__As");

    // Id 9 names no item; GetGroupProperties skips it instead of failing, so only item 1 comes
    // back.
    const QDBusMessage group = host.call("GetGroupProperties", {QVariant::fromValue(QList<int>{1, 9}), QStringList{}});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    QList<DBusMenuItemProperties> properties;
    group.arguments().at(0).value<QDBusArgument>() >> properties;
    ASSERT_EQ(properties.size(), 1);
    EXPECT_EQ(properties[0].properties.value("label").toString(), "Open ravelt");
    const QDBusMessage version = host.call("Get", {menuInterface, "Version"}, DBusMenu::objectPath,
                                           "org.freedesktop.DBus.Properties");
    EXPECT_EQ(version.arguments().value(0).value<QDBusVariant>().variant().toUInt(), 3u);

    // A host shows the menu, the pointer passes over the entries, one is clicked.
    EXPECT_EQ(host.call("AboutToShow", {0}).arguments().value(0).toBool(), false);
    const auto event = [](const QString& id) { return QVariant::fromValue(QDBusVariant(QString(id))); };
    // Opened and hovered events are answered but run no action; only the click below does, which
    // the later check that opened is 1 confirms.
    for (const char* id : {"opened", "hovered"})
        EXPECT_EQ(host.call("Event", {1, id, event({}), 0u}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(host.call("Event", {1, "clicked", event({}), 0u}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 2000));
    // A group mixing known id 2 with unknown id 7 runs 2 and returns [7] as the ids not found,
    // without an error.
    QList<DBusMenuEvent> events{{2, "clicked", QDBusVariant(0), 0}, {7, "clicked", QDBusVariant(0), 0}};
    const QDBusMessage grouped = host.call("EventGroup", {QVariant::fromValue(events)});
    EXPECT_EQ(qdbus_cast<QList<int>>(grouped.arguments().value(0)), QList<int>{7}) << grouped.errorMessage().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return saved == 1; }, 2000));
    // The short wait gives any stray extra action the chance to run before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(opened, 1);

    // What names no item is refused, and runs nothing.
    const QList<DBusMenuEvent> unknownOnly{{7, "clicked", QDBusVariant(0), 0}};
    // Id 3 names no item and -1 is not an id; GetProperty fails for a property item 1 lacks; and
    // an EventGroup whose every id is unknown is an error, unlike the mixed group above.
    for (const auto& [method, arguments] : std::vector<std::pair<QString, QVariantList>>{
             {"GetLayout", {3, -1, QStringList{}}},
             {"GetLayout", {-1, -1, QStringList{}}},
             {"Event", {3, "clicked", event({}), 0u}},
             {"AboutToShow", {3}},
             {"GetProperty", {1, "icon-name"}},
             {"EventGroup", {QVariant::fromValue(unknownOnly)}}}) {
        const QDBusMessage reply = host.call(method, arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString();
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << method.toStdString();
    }
    QTest::qWait(50);
    // Still 2 after the wait: none of the refused calls ran an action.
    EXPECT_EQ(opened + saved, 2);

    // A new entry is announced, so that a host reads the layout again.
    QSignalSpy updates(&menu, &DBusMenu::LayoutUpdated);
    menu.addEntry("Quit", [] {});
    ASSERT_EQ(updates.count(), 1);
    // The signal carries the new revision, which must exceed the one read at the start so a host
    // knows to fetch the layout again.
    EXPECT_GT(updates.first().at(0).toUInt(), revision);
    EXPECT_EQ(labelsOf(host.layout(0, -1, {})).size(), 3);
}

TEST(DBusMenuTest, TheTrayItemsMenuOpensThePanel)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    StatusNotifierItem item(bus, QStringLiteral("ravelt"));
    Host host(item.serviceName());
    // The item's Menu property is an object path that must be the one the menu is exported at.
    const QDBusMessage menuPath = host.call("Get", {"org.kde.StatusNotifierItem", "Menu"},
                                            StatusNotifierItem::objectPath, "org.freedesktop.DBus.Properties");
    EXPECT_EQ(menuPath.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path(),
              QString(DBusMenu::objectPath));
    const DBusMenuLayoutItem root = host.layout(0, -1, {});
    ASSERT_EQ(labelsOf(root), QStringList{"Open ravelt"});

    // Right-clicked on the item, the host opens the menu; the entry is chosen further down.
    QSignalSpy activations(&item, &StatusNotifierItem::activated);
    // The pointer is at (1500, 10) when the menu is shown and at (1450, 40) when the entry is
    // clicked; the activation point must be the first position, taken at AboutToShowGroup.
    test::xdotool({"mousemove", "1500", "10"});
    host.call("AboutToShowGroup", {QVariant::fromValue(QList<int>{0})});
    test::xdotool({"mousemove", "1450", "40"});
    host.call("EventGroup", {QVariant::fromValue(QList<DBusMenuEvent>{{root.children[0].id, "clicked", QDBusVariant(0), 0}})});
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 1; }, 2000));
    ASSERT_TRUE(item.lastActivation());
    EXPECT_EQ(item.lastActivation()->point, QPoint(1500, 10)); // the panel opens under the item
}

} // namespace
} // namespace ravelt
