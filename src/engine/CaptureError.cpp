/*
 * Builds the engine's errors: each code gets the engine's own error domain and a fixed English
 * description for the user.
 */
#include "engine/CaptureError.h"

namespace ravelt {

// The code is passed to Error both as the error code and as the key for its description.
CaptureError::CaptureError(Code code)
    : Error(errorDomain(), code, description(code))
{
}

QString CaptureError::errorDomain()
{
    return QStringLiteral("ravelt.CaptureError");
}

QString CaptureError::description(Code code)
{
    switch (code) {
    case noContentFilterSelected:
        return QStringLiteral("No content has been selected for capture. Please use the picker to select a window or display.");
    case failedToCreateStream:
        return QStringLiteral("Failed to create the capture stream.");
    case captureAlreadyRunning:
        return QStringLiteral("A capture session is already in progress.");
    case screenRecordingPermissionDenied:
        return QStringLiteral("Screen recording permission is required. ravelt records an X11 session whose display it can read: please run it in one.");
    case microphonePermissionDenied:
        return QStringLiteral("Microphone permission is required. Please make sure the sound server (PulseAudio or PipeWire) is running.");
    }
    // A value outside the enumerators reaches this line and gets an empty description.
    return {};
}

} // namespace ravelt
