/*
 * Reads and replaces the frame under one mutex, so the getter and the setter may run on different
 * threads.
 */
#include "FakePresenterOverlaySource.h"

namespace ravelt {

PixelBufferRef FakePresenterOverlaySource::latestFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_frame;
}

void FakePresenterOverlaySource::setFrame(PixelBufferRef frame)
{
    std::lock_guard lock(m_mutex);
    m_frame = std::move(frame);
}

} // namespace ravelt
