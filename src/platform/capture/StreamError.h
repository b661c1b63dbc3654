#pragma once

#include "platform/core/Error.h"

#include <QString>

namespace ravelt {

// Errors of capture streams, the picker, screenshots and shareable content. The domain text
// and the codes are the ones the callers compare with.
enum class StreamErrorCode : long {
    userDeclined = -3801,       // screen capture is not allowed (no readable display)
    failedToStart = -3802,      // the stream or one of its sources could not start
    invalidParameter = -3803,   // a filter or configuration that cannot be captured
    outputAlreadyAdded = -3804, // an output of that type is already on the stream
    connectionLost = -3805,     // the X server or the sound server went away
    notRunning = -3806,         // stop or update of a stream that is not running
    alreadyRunning = -3807,
    sharingEnded = -3808,       // the share was ended outside the application
    contentUnavailable = -3815, // the captured window or display disappeared
    userStopped = -3817,        // the user stopped the share
};

namespace StreamError {

QString domain();
Error make(StreamErrorCode code, const QString& detail = {});
bool is(const Error& error, StreamErrorCode code);

} // namespace StreamError

} // namespace ravelt
