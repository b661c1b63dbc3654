#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace ravelt {

class StatusNotifierItem;

// The org.freedesktop.DBus.Properties of ravelt's StatusNotifierItem, answered in place of
// Qt's own, which lists every property: the item's label is left out while it has no text.
// Hosts that put the label on the icon's button (mate-panel) hide the icon behind a label
// even when it is empty.
class StatusNotifierItemProperties : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    // Qt's introspection lists the standard interface already.
    Q_CLASSINFO("D-Bus Introspection", "")

public:
    StatusNotifierItemProperties(StatusNotifierItem& item, QDBusConnection connection);

public slots:
    QDBusVariant Get(const QString& interface, const QString& name, const QDBusMessage& message);
    QVariantMap GetAll(const QString& interface, const QDBusMessage& message);
    void Set(const QString& interface, const QString& name, const QDBusVariant& value, const QDBusMessage& message);

private:
    // The item's properties as hosts are to see them now.
    QVariantMap published() const;
    bool refuseOtherInterface(const QString& interface, const QDBusMessage& message);
    void refuse(const QDBusMessage& message, QDBusError::ErrorType error, const QString& text);

    StatusNotifierItem& m_item;
    QDBusConnection m_connection;
};

} // namespace ravelt
