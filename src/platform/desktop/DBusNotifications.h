#pragma once

#include "platform/core/Logger.h"
#include "platform/desktop/Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QVariant>

namespace ravelt {

// Notifications through the desktop's notification server (org.freedesktop.Notifications).
//
// The server knows nothing of categories and user info: both stay here, per notification id,
// until the server reports the notification closed or itself gone. Its ActionInvoked and
// NotificationClosed signals reach every client of the bus, so a signal counts only when it
// comes from the server that issued the id, while that server still owns the name.
// "Authorisation" is that a server is there or can be started. A server that cannot show
// buttons gets the notification without them; one that reads markup in the body gets it escaped.
class DBusNotifications final : public QObject, public Notifications {
    Q_OBJECT
public:
    explicit DBusNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);

    void setNotificationCategories(const QList<NotificationCategory>& categories) override;
    void setResponseHandler(ResponseHandler handler) override;
    QCoro::Task<bool> requestAuthorization() override;
    QCoro::Task<> add(NotificationRequest request) override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);
    void serverChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    struct Posted {
        QString server; // unique bus name of the server that issued the id
        QString requestIdentifier;
        QString categoryIdentifier;
        QVariantMap userInfo;
    };

    QCoro::Task<QStringList> serverCapabilities();
    const Posted* postedBy(uint id, const QDBusMessage& message) const;

    QDBusConnection m_connection;
    Logger m_logger;
    QHash<QString, NotificationCategory> m_categories;
    ResponseHandler m_responseHandler;
    QHash<uint, Posted> m_posted;
    // The application's icon as a picture, where no icon theme has it by name; else invalid.
    QVariant m_iconPicture;
    bool m_iconLookedFor = false;
};

} // namespace ravelt
