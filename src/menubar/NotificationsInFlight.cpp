/*
 * Forwards every call to the wrapped notifications object and counts the add calls that have
 * started but not yet finished. When that count drops back to zero it emits settled, so a waiting
 * caller learns that nothing is still on its way.
 */
#include "menubar/NotificationsInFlight.h"

namespace ravelt {

NotificationsInFlight::NotificationsInFlight(std::shared_ptr<Notifications> notifications)
    : m_notifications(std::move(notifications))
{
}

void NotificationsInFlight::setNotificationCategories(const QList<NotificationCategory>& categories)
{
    m_notifications->setNotificationCategories(categories);
}

void NotificationsInFlight::setResponseHandler(ResponseHandler handler)
{
    m_notifications->setResponseHandler(std::move(handler));
}

QCoro::Task<bool> NotificationsInFlight::requestAuthorization()
{
    co_return co_await m_notifications->requestAuthorization();
}

QCoro::Task<> NotificationsInFlight::add(NotificationRequest request)
{
    // Raised before the wrapped add is awaited, so count() includes this request for as long as it
    // is pending.
    ++m_count;
    // Counted down on every path, the failing one included.
    struct Settle {
        NotificationsInFlight* self;
        ~Settle()
        {
            if (--self->m_count == 0)
                emit self->settled();
        }
    } settle{this};
    co_await m_notifications->add(std::move(request));
}

} // namespace ravelt
