/*
 * Answers org.freedesktop.DBus.Properties calls for the tray item in place of Qt's own handling.
 * Get and GetAll both go through published(), which reads every scriptable property the item class
 * declares and leaves out the two label properties while the label is empty. Errors are sent by
 * marking the incoming message for a delayed reply and sending an error reply directly, so the
 * slot's own return value is never sent. Set always refuses.
 */
#include "platform/desktop/StatusNotifierItemProperties.h"

#include "platform/desktop/StatusNotifierItem.h"

#include <QDBusError>
#include <QMetaProperty>

namespace ravelt {

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

} // namespace

StatusNotifierItemProperties::StatusNotifierItemProperties(StatusNotifierItem& item, QDBusConnection connection)
    : QDBusAbstractAdaptor(&item)
    , m_item(item)
    , m_connection(std::move(connection))
{
}

QVariantMap StatusNotifierItemProperties::published() const
{
    QVariantMap properties;
    const QMetaObject* meta = m_item.metaObject();
    // Starting at the item class's own offset skips QObject's properties such as objectName, so
    // only the protocol's properties are listed.
    for (int i = StatusNotifierItem::staticMetaObject.propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isScriptable())
            continue;
        const QString name = QString::fromLatin1(property.name());
        // The prefix covers both XAyatanaLabel and XAyatanaLabelGuide.
        if (m_item.label().isEmpty() && name.startsWith(QLatin1String("XAyatanaLabel")))
            continue;
        properties.insert(name, property.read(&m_item));
    }
    return properties;
}

QDBusVariant StatusNotifierItemProperties::Get(const QString& interface, const QString& name,
                                               const QDBusMessage& message)
{
    if (refuseOtherInterface(interface, message))
        return {};
    const QVariantMap properties = published();
    // An unknown name, including a label property while the label is empty, is answered with an
    // error rather than an empty value.
    if (!properties.contains(name)) {
        refuse(message, QDBusError::UnknownProperty, QStringLiteral("No property %1").arg(name));
        return {};
    }
    return QDBusVariant(properties.value(name));
}

QVariantMap StatusNotifierItemProperties::GetAll(const QString& interface, const QDBusMessage& message)
{
    if (refuseOtherInterface(interface, message))
        return {};
    return published();
}

void StatusNotifierItemProperties::Set(const QString&, const QString& name, const QDBusVariant&,
                                       const QDBusMessage& message)
{
    refuse(message, QDBusError::PropertyReadOnly, QStringLiteral("%1 cannot be set").arg(name));
}

// Returns true once it has sent the error, and the caller must then return without answering.
bool StatusNotifierItemProperties::refuseOtherInterface(const QString& interface, const QDBusMessage& message)
{
    // An empty name means any interface of the object; the item has only the one.
    if (interface.isEmpty() || interface == itemInterface)
        return false;
    refuse(message, QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(interface));
    return true;
}

void StatusNotifierItemProperties::refuse(const QDBusMessage& message, QDBusError::ErrorType error,
                                          const QString& text)
{
    // Without a delayed reply, Qt would also send the slot's empty return value as a second
    // answer.
    message.setDelayedReply(true);
    m_connection.send(message.createErrorReply(error, text));
}

} // namespace ravelt
