#pragma once

#include "platform/core/Error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusError>

namespace ravelt::DBusNames {

// Whether a call to the name would reach a program: it has an owner, or the bus can start
// one. Throws Error when the bus does not answer.
QCoro::Task<bool> isServiceAvailable(QDBusConnection connection, QString name);

// The bus's error as ours: the error's name as domain, its type as code.
Error toError(const QDBusError& error);

} // namespace ravelt::DBusNames
