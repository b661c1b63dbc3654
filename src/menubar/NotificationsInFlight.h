#pragma once

#include "platform/desktop/Notifications.h"

#include <QObject>
#include <memory>

namespace ravelt {

// Passes notifications on to the desktop's and knows how many are still on their way, so that
// a quitting process can let "Recording Saved" reach the notification server first.
class NotificationsInFlight : public QObject, public Notifications {
    Q_OBJECT
public:
    explicit NotificationsInFlight(std::shared_ptr<Notifications> notifications);

    int count() const { return m_count; }

    void setNotificationCategories(const QList<NotificationCategory>& categories) override;
    void setResponseHandler(ResponseHandler handler) override;
    QCoro::Task<bool> requestAuthorization() override;
    QCoro::Task<> add(NotificationRequest request) override;

signals:
    // The last notification on its way has arrived or failed.
    void settled();

private:
    std::shared_ptr<Notifications> m_notifications;
    int m_count = 0;
};

} // namespace ravelt
