/*
 * Keeps the picker's observer list and passes each outcome to every registered observer, in the
 * order they were added.
 */
#include "platform/capture/ContentPicker.h"

namespace ravelt {

void ContentPicker::addObserver(ContentPickerObserver* observer)
{
    // A repeated add is ignored, so an observer hears each outcome once; removal drops it wherever
    // it sits.
    if (!m_observers.contains(observer))
        m_observers.append(observer);
}

void ContentPicker::removeObserver(ContentPickerObserver* observer)
{
    m_observers.removeAll(observer);
}

// Observers may remove themselves while hearing the outcome, so each walk goes over a copy.
void ContentPicker::notifyChosen(const ContentFilterRef& filter)
{
    for (ContentPickerObserver* observer : QList(m_observers))
        observer->contentPickerDidUpdate(*this, filter, nullptr);
}

void ContentPicker::notifyCancelled()
{
    for (ContentPickerObserver* observer : QList(m_observers))
        observer->contentPickerDidCancel(*this, nullptr);
}

void ContentPicker::notifyStartFailure(const Error& error)
{
    for (ContentPickerObserver* observer : QList(m_observers))
        observer->contentPickerStartDidFail(error);
}

} // namespace ravelt
