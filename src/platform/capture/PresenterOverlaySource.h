#pragma once

#include "platform/media/PixelBuffer.h"

#include <memory>

namespace ravelt {

// The camera picture that capture streams composite into their frames while their
// configuration asks for the presenter-overlay alert "always". The stream factory is given the
// source; the devices layer feeds it from the running camera. Both calls come from capture
// threads, once per frame, so they must be cheap and thread-safe.
class PresenterOverlaySource {
public:
    virtual ~PresenterOverlaySource() = default;
    virtual bool isRunning() const = 0;
    // The newest camera frame in BGRA, or nothing before the first one.
    virtual PixelBufferRef latestFrame() const = 0;
};

} // namespace ravelt
