/*
 * Makes and recognises stream Errors: each carries the fixed domain, the code's numeric value and
 * an English description, with an optional detail after it.
 */
#include "platform/capture/StreamError.h"

namespace ravelt::StreamError {

QString domain()
{
    return QStringLiteral("ravelt.CaptureStream");
}

// A value with no case here, such as a number cast to the enum, falls through to the generic text.
static QString describe(StreamErrorCode code)
{
    switch (code) {
    case StreamErrorCode::userDeclined:
        return QStringLiteral("The user declined screen capture.");
    case StreamErrorCode::failedToStart:
        return QStringLiteral("The capture stream failed to start.");
    case StreamErrorCode::invalidParameter:
        return QStringLiteral("The capture stream was given an invalid parameter.");
    case StreamErrorCode::outputAlreadyAdded:
        return QStringLiteral("An output of this type was already added to the stream.");
    case StreamErrorCode::connectionLost:
        return QStringLiteral("The connection to the display or sound server was lost.");
    case StreamErrorCode::notRunning:
        return QStringLiteral("The capture stream is not running.");
    case StreamErrorCode::alreadyRunning:
        return QStringLiteral("The capture stream is already running.");
    case StreamErrorCode::sharingEnded:
        return QStringLiteral("The share was ended outside the application.");
    case StreamErrorCode::contentUnavailable:
        return QStringLiteral("The captured content is no longer available.");
    case StreamErrorCode::userStopped:
        return QStringLiteral("The user stopped the share.");
    }
    return QStringLiteral("Screen capture failed.");
}

Error make(StreamErrorCode code, const QString& detail)
{
    QString text = describe(code);
    // For example, failedToStart with the detail "no source" gives "The capture stream failed to
    // start. no source"; an empty detail adds no space.
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return Error(domain(), static_cast<long>(code), text);
}

bool is(const Error& error, StreamErrorCode code)
{
    // Both the domain and the code must match, so an error of another domain with an equal number
    // is not taken for a stream error.
    return error.domain() == domain() && error.code() == static_cast<long>(code);
}

} // namespace ravelt::StreamError
