/*
 * Stores the requests and categories it is given, throws any error the test armed, and passes a
 * simulated click back through the registered handler.
 */
#include "FakeNotifications.h"

namespace ravelt {

void FakeNotifications::setNotificationCategories(const QList<NotificationCategory>& newCategories)
{
    categories = newCategories;
}

void FakeNotifications::setResponseHandler(ResponseHandler handler)
{
    m_responseHandler = std::move(handler);
}

QCoro::Task<bool> FakeNotifications::requestAuthorization()
{
    // Counted before the armed error is thrown, so a failing request still counts.
    ++authorizationRequests;
    if (authorizationError)
        throw *authorizationError;
    co_return authorized;
}

QCoro::Task<> FakeNotifications::add(NotificationRequest request)
{
    if (addError)
        throw *addError;
    added.append(std::move(request));
    co_return;
}

void FakeNotifications::respond(const NotificationRequest& request, const QString& actionIdentifier) const
{
    // With no handler set, the response goes nowhere.
    if (m_responseHandler)
        m_responseHandler({actionIdentifier, request.identifier, request.categoryIdentifier, request.userInfo});
}

} // namespace ravelt
