/*
 * Asks the bus daemon whether a name can be reached: first whether something owns it now, then
 * whether the bus can start a program for it. Both questions go through one helper. The helper
 * throws an Error when there is no connection, when the answer is an error, or when the answer is
 * empty. So isServiceAvailable either answers or throws, and toError gives any bus error that same
 * shape.
 */
#include "platform/desktop/DBusNames.h"

#include <QCoro/QCoroDBus>
#include <QDBusMessage>

namespace ravelt::DBusNames {

namespace {

// GCC 12 cannot compile QStringLiteral or a braced list inside a coroutine.
const QString nameHasOwner = QStringLiteral("NameHasOwner");
const QString listActivatableNames = QStringLiteral("ListActivatableNames");
const QString disconnectedError = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
const QString notConnected = QStringLiteral("Not connected to the session bus");
const QString invalidReplyError = QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature");
const QString unexpectedReply = QStringLiteral("The bus answered without a value");
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// The parameters are taken by value, so they live in the coroutine frame across the await. The
// connection is checked before anything is sent.
QCoro::Task<QDBusMessage> callBus(QDBusConnection connection, QString method, QVariantList arguments)
{
    if (!connection.isConnected())
        throw Error(disconnectedError, QDBusError::Disconnected, notConnected);
    QDBusMessage call = QDBusMessage::createMethodCall(busService, busPath, busService, method);
    call.setArguments(arguments);
    const QDBusPendingCall pending = connection.asyncCall(call);
    QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw toError(QDBusError(reply));
    // An empty answer is refused here, so callers can read constFirst without checking it.
    if (reply.arguments().isEmpty())
        throw Error(invalidReplyError, QDBusError::InvalidSignature, unexpectedReply);
    co_return reply;
}

} // namespace

QCoro::Task<bool> isServiceAvailable(QDBusConnection connection, QString name)
{
    QVariantList arguments;
    arguments.append(name);
    const QDBusMessage hasOwner = co_await callBus(connection, nameHasOwner, arguments);
    // When the name has an owner there is no second round trip. Only a name that nobody owns leads
    // to asking for the list of names the bus can start.
    if (hasOwner.arguments().constFirst().toBool())
        co_return true;
    const QDBusMessage activatable = co_await callBus(connection, listActivatableNames, QVariantList());
    co_return activatable.arguments().constFirst().toStringList().contains(name);
}

Error toError(const QDBusError& error)
{
    // The numeric code is the value of the QDBusError type enum.
    return Error(error.name(), long(error.type()), error.message());
}

} // namespace ravelt::DBusNames
