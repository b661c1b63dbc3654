/*
 * Each fake service gets its own session-bus connection, named by a fresh UUID so that Qt keeps it
 * apart from the shared session bus. The service's object and well-known name live on that
 * connection and are removed again on destruction.
 */
#include "platform/desktop/FakeBusService.h"

#include <QDBusConnectionInterface>
#include <QUuid>

namespace ravelt {

FakeBusService::FakeBusService(QString serviceName, QString objectPath)
    : m_serviceName(std::move(serviceName))
    , m_objectPath(std::move(objectPath))
    , m_connection(newConnection())
{
}

FakeBusService::~FakeBusService()
{
    m_connection.unregisterService(m_serviceName);
    m_connection.unregisterObject(m_objectPath);
    // Disconnecting closes this private connection, and with it the unique name that was peculiar
    // to it.
    QDBusConnection::disconnectFromBus(m_connection.name());
}

void FakeBusService::registerOnBus()
{
    // Because of &&, the name is requested only when the object was exported.
    m_registered = m_connection.registerObject(m_objectPath, this, QDBusConnection::ExportAllSlots)
                   && m_connection.registerService(m_serviceName);
}

bool FakeBusService::isActivatable(const QString& serviceName)
{
    return QDBusConnection::sessionBus().interface()->activatableServiceNames().value().contains(serviceName);
}

QDBusConnection FakeBusService::newConnection()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QUuid::createUuid().toString());
}

} // namespace ravelt
