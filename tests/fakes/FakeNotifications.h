#pragma once

#include "platform/core/Error.h"
#include "platform/desktop/Notifications.h"

#include <optional>

namespace ravelt {

// Keeps what is posted; a test answers in the user's place with respond().
class FakeNotifications : public Notifications {
public:
    void setNotificationCategories(const QList<NotificationCategory>& categories) override;
    void setResponseHandler(ResponseHandler handler) override;
    QCoro::Task<bool> requestAuthorization() override;
    QCoro::Task<> add(NotificationRequest request) override;

    // Hands the response to a posted request to the handler, as a click would.
    void respond(const NotificationRequest& request, const QString& actionIdentifier) const;

    bool authorized = true;
    std::optional<Error> authorizationError; // thrown by requestAuthorization
    std::optional<Error> addError;           // thrown by add
    int authorizationRequests = 0;
    QList<NotificationCategory> categories;
    QList<NotificationRequest> added;

private:
    ResponseHandler m_responseHandler;
};

} // namespace ravelt
