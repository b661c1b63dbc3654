/*
 * Builds the movie writer's errors. Each code maps to a fixed user-facing description, and the two
 * failure codes append the underlying error's text. keepingPart extends an existing error's text
 * with the kept file's name, keeping its domain and code.
 */
#include "engine/AssetWriterError.h"

namespace ravelt {

namespace {

QString underlyingText(const std::optional<Error>& underlying)
{
    // Without an underlying error the failure codes read, for example, "Writing failed: Unknown
    // error".
    return underlying ? underlying->localizedDescription() : QStringLiteral("Unknown error");
}

QString describe(AssetWriterError::Code code, const std::optional<Error>& underlying)
{
    switch (code) {
    case AssetWriterError::Code::failedToStartWriting:
        return QStringLiteral("Failed to start writing: ") + underlyingText(underlying);
    case AssetWriterError::Code::writingFailed:
        return QStringLiteral("Writing failed: ") + underlyingText(underlying);
    case AssetWriterError::Code::failedToCreateWriter:
        return QStringLiteral("Failed to create the asset writer.");
    case AssetWriterError::Code::writerNotReady:
        return QStringLiteral("The asset writer is not ready for writing.");
    case AssetWriterError::Code::noOutputURL:
        return QStringLiteral("No output URL was configured.");
    case AssetWriterError::Code::noFramesWritten:
        return QStringLiteral("No video frames were captured. Check screen recording permissions.");
    }
    // Reached only for a value outside the enumerators, such as one cast from a raw code, and
    // gives an empty description.
    return {};
}

} // namespace

QString AssetWriterError::errorDomain()
{
    return QStringLiteral("ravelt.AssetWriterError");
}

Error AssetWriterError::keepingPart(const Error& failure, const QString& keptFileName)
{
    QString description = failure.localizedDescription();
    // Adds only a space when the text already ends in a period, otherwise a period and a space:
    // "Disk full" becomes "Disk full. The part recorded…".
    if (!description.isEmpty())
        description += description.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
    description += QStringLiteral("The part recorded until then was kept as \u201C%1\u201D.").arg(keptFileName);
    return Error(failure.domain(), failure.code(), description);
}

AssetWriterError::AssetWriterError(Code code, std::optional<Error> underlying)
    : Error(errorDomain(), static_cast<long>(code), describe(code, underlying))
    , m_underlying(std::move(underlying))
{
}

} // namespace ravelt
