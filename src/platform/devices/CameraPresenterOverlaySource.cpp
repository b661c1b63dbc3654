/*
 * Holds the newest camera picture behind a mutex and the running flag in an atomic, so the capture
 * thread publishes while other threads copy.
 */
#include "platform/devices/CameraPresenterOverlaySource.h"

namespace ravelt {

PixelBufferRef CameraPresenterOverlaySource::latestFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_frame;
}

void CameraPresenterOverlaySource::cameraStarted()
{
    m_running.store(true);
}

void CameraPresenterOverlaySource::publish(PixelBufferRef frame)
{
    std::lock_guard lock(m_mutex);
    m_frame = std::move(frame);
}

void CameraPresenterOverlaySource::cameraStopped()
{
    m_running.store(false);
    std::lock_guard lock(m_mutex);
    m_frame.reset();
}

} // namespace ravelt
