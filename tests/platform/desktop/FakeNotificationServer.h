#pragma once

#include "platform/desktop/FakeBusService.h"

#include <QStringList>
#include <QVariantMap>

namespace ravelt {

// A notification server (org.freedesktop.Notifications): keeps every Notify call and emits
// the server's signals when a test acts as the user.
class FakeNotificationServer : public FakeBusService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});

    const QList<Notification>& notifications() const { return m_notifications; }

    void invokeAction(uint id, const QString& actionKey);
    void closeNotification(uint id, uint reason);

    // Sends the server's ActionInvoked signal from another client of the bus, as a forger
    // would; returns once the bus has routed it.
    static void forgeActionInvoked(uint id, const QString& actionKey);

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QStringList m_capabilities;
    QList<Notification> m_notifications;
    uint m_nextId = 1;
};

} // namespace ravelt
