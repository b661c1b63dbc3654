#pragma once

#include "platform/capture/PresenterOverlaySource.h"

#include <atomic>
#include <mutex>

namespace ravelt {

// The presenter overlay's camera picture, fed by the running camera capture. Thread-safe:
// the camera publishes on its capture thread, capture streams read on theirs.
class CameraPresenterOverlaySource : public PresenterOverlaySource {
public:
    bool isRunning() const override { return m_running.load(); }
    PixelBufferRef latestFrame() const override;

    void cameraStarted();
    void publish(PixelBufferRef frame);
    // Drops the last picture too: a stopped camera shows nothing.
    void cameraStopped();

private:
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    PixelBufferRef m_frame;
};

} // namespace ravelt
