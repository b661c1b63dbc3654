#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/core/Error.h"

#include <optional>

namespace ravelt {

// The recorder view model's callbacks from the capture engine, all on the main thread and
// each after the engine has updated its own state.
class CaptureEngineDelegate {
public:
    virtual ~CaptureEngineDelegate() = default;
    // Content was chosen in the picker; the engine's contentFilter already holds it.
    virtual void captureEngineDidUpdateContentFilter(const ContentFilterRef& filter) = 0;
    // The picker was cancelled; the engine's contentFilter is already cleared.
    virtual void captureEngineDidCancelPicker() = 0;
    // The stream stopped by itself (the share was ended, or a failure); the engine is already
    // idle and has dropped the stream.
    virtual void captureEngineDidStop(const std::optional<Error>& error) = 0;
    // The presenter overlay was switched on or off in the running stream.
    virtual void captureEnginePresenterOverlayDidChange(bool active) = 0;
};

} // namespace ravelt
