/*
 * Holds one process-wide overlay source behind a mutex. shared() returns a copy of the pointer, so
 * a source replaced by setShared() stays alive while callers hold it.
 */
#include "platform/capture/PresenterOverlaySource.h"

#include <mutex>

namespace ravelt {

namespace {
std::mutex sharedMutex;
std::shared_ptr<PresenterOverlaySource> sharedSource;
} // namespace

std::shared_ptr<PresenterOverlaySource> PresenterOverlaySource::shared()
{
    std::lock_guard lock(sharedMutex);
    return sharedSource;
}

void PresenterOverlaySource::setShared(std::shared_ptr<PresenterOverlaySource> source)
{
    std::lock_guard lock(sharedMutex);
    sharedSource = std::move(source);
}

} // namespace ravelt
