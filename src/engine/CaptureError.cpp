#include "engine/CaptureError.h"

namespace ravelt {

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
        return QStringLiteral("Screen recording permission is required. Please grant permission in System Settings → Privacy & Security → Screen Recording.");
    case microphonePermissionDenied:
        return QStringLiteral("Microphone permission is required. Please grant permission in System Settings → Privacy & Security → Microphone.");
    }
    return {};
}

} // namespace ravelt
