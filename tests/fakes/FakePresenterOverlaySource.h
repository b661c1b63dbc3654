/*
 * Declares an overlay source whose running flag and latest frame a test sets. The flag is atomic
 * and the frame is guarded by a mutex, so a thread other than the test's can read either of them.
 */
#pragma once

#include "platform/capture/PresenterOverlaySource.h"

#include <atomic>
#include <mutex>

namespace ravelt {

class FakePresenterOverlaySource : public PresenterOverlaySource {
public:
    bool isRunning() const override { return m_running.load(); }
    PixelBufferRef latestFrame() const override;

    void setRunning(bool running) { m_running.store(running); }
    void setFrame(PixelBufferRef frame);

private:
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    PixelBufferRef m_frame;
};

} // namespace ravelt
