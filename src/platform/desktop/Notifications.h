#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace ravelt {

// A button of a notification.
struct NotificationAction {
    QString identifier;
    QString title;
};

// A kind of notification, registered once: the buttons its notifications carry and the
// desktop's own category hint ("transfer.complete", ...), empty for none.
struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;
    QString desktopCategory;
};

struct NotificationRequest {
    // Chosen by the caller, handed back with each response.
    QString identifier;
    QString categoryIdentifier;
    QString title;
    QString body;
    bool playsDefaultSound = true;
    // Kept in this process and handed back with each response; never sent anywhere.
    QVariantMap userInfo;
};

// The user clicked a notification (defaultActionIdentifier()) or one of its buttons.
struct NotificationResponse {
    QString actionIdentifier;
    QString requestIdentifier;
    QString categoryIdentifier;
    QVariantMap userInfo;
};

// The desktop's user notifications. Main thread. A notification posted without its category
// registered carries no buttons.
class Notifications {
public:
    using ResponseHandler = std::function<void(const NotificationResponse&)>;

    virtual ~Notifications() = default;

    static QString defaultActionIdentifier() { return QStringLiteral("default"); }

    // Replaces the registered categories.
    virtual void setNotificationCategories(const QList<NotificationCategory>& categories) = 0;
    // Called on the main thread for each response to a notification of this process.
    virtual void setResponseHandler(ResponseHandler handler) = 0;

    // Whether notifications will be shown; throws Error when that cannot be found out.
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    // Posts the notification at once; throws Error when it could not be posted. The caller
    // keeps this object alive until the task has finished.
    virtual QCoro::Task<> add(NotificationRequest request) = 0;
};

} // namespace ravelt
