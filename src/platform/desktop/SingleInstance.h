#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace ravelt {

// The one ravelt of a desktop session, held as a name on the session bus. Whoever takes the
// name first is the running instance; a later launch, even one started in the same instant,
// finds it taken and asks the owner to show itself instead of starting a second program.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillenframer.ravelt.Instance")

public:
    enum class Claim {
        owner,   // this process holds the name: it is the running instance
        taken,   // another process holds it
        noBus,   // no session bus: nothing can tell, so this process runs alone
    };

    static constexpr const char* objectPath = "/com/quillenframer/ravelt/Instance";
    static constexpr int activationLimitMs = 10000;

    SingleInstance(QDBusConnection connection, QString serviceName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the name without queueing for it, so that of several launches exactly one owns it.
    Claim claim();
    // Asks the owner of the name to show itself; false when it did not answer within the limit.
    bool activateOwner() const;

public slots:
    // Called by a later launch.
    Q_SCRIPTABLE void Activate();

signals:
    void activationRequested();

private:
    QDBusConnection m_connection;
    QString m_serviceName;
    bool m_objectRegistered = false;
    bool m_owner = false;
};

} // namespace ravelt
