#pragma once

#include "platform/core/Error.h"

namespace ravelt {

// Failures of the capture engine's own checks, each with its user-facing description. Errors
// reported by the capture platform pass through the engine unchanged.
class CaptureError : public Error {
public:
    enum Code {
        noContentFilterSelected = 1,
        failedToCreateStream,
        // No operation of the engine raises it; it exists for callers that show errors.
        captureAlreadyRunning,
        screenRecordingPermissionDenied,
        microphonePermissionDenied,
    };

    explicit CaptureError(Code code);

    Code captureCode() const { return static_cast<Code>(code()); }

    static QString errorDomain();
    static QString description(Code code);
};

} // namespace ravelt
