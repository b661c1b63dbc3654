/*
 * Decides over the session bus whether this process is the running instance, and lets later
 * launches wake it. claim registers this object first, then tries to take the service name without
 * queueing. The owner keeps both; a process that finds the name taken drops its object again and
 * can call activateOwner. That call invokes Activate on the owner, where it becomes
 * activationRequested. The destructor gives back whatever this process still holds.
 */
#include "platform/desktop/SingleInstance.h"

#include "platform/core/Logger.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace ravelt {

namespace {

const Logger& log()
{
    static const Logger logger(QStringLiteral("SingleInstance"));
    return logger;
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection connection, QString serviceName, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_serviceName(std::move(serviceName))
{
}

SingleInstance::~SingleInstance()
{
    // Only the owner releases the name; a claim that found it taken or failed never held it.
    if (m_owner)
        m_connection.unregisterService(m_serviceName);
    if (m_objectRegistered)
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
}

SingleInstance::Claim SingleInstance::claim()
{
    // Without a connection or a bus interface the answer is noBus, and the caller runs alone.
    if (!m_connection.isConnected() || !m_connection.interface()) {
        log().error("No session bus: ravelt cannot tell whether it already runs");
        return Claim::noBus;
    }
    // The object is there before the name, so that a launch that finds the name taken can
    // always reach it.
    if (!m_objectRegistered)
        m_objectRegistered = m_connection.registerObject(QString::fromLatin1(objectPath), this,
                                                         QDBusConnection::ExportScriptableSlots);
    // DontAllowReplacement keeps a later launch from taking the name away from the owner.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_connection.interface()->registerService(
        m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        log().error("The bus did not answer for the name %s: %s", qUtf8Printable(m_serviceName),
                    qUtf8Printable(reply.error().message()));
        // With no valid reply the object stays registered, so a later claim does not register it a
        // second time.
        return Claim::noBus;
    }
    m_owner = reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (m_owner)
        return Claim::owner;
    // A process that is not the owner drops its object, so only the owner's object answers
    // Activate.
    m_connection.unregisterObject(QString::fromLatin1(objectPath));
    m_objectRegistered = false;
    return Claim::taken;
}

bool SingleInstance::activateOwner() const
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, QString::fromLatin1(objectPath), QStringLiteral("com.quillenframer.ravelt.Instance"),
        QStringLiteral("Activate"));
    // Blocks for at most activationLimitMs (10 seconds) while waiting for the owner's reply.
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, activationLimitMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    log().error("The running ravelt did not answer: %s", qUtf8Printable(reply.errorMessage()));
    return false;
}

void SingleInstance::Activate()
{
    log().info("Another launch asked ravelt to show itself");
    emit activationRequested();
}

} // namespace ravelt
