#pragma once

#include "platform/core/Error.h"

#include <optional>

namespace ravelt {

// The movie writer's failures, each with its user-facing description.
class AssetWriterError : public Error {
public:
    enum class Code : long {
        failedToStartWriting = 1,
        writingFailed,
        failedToCreateWriter,
        writerNotReady,
        noOutputURL,
        noFramesWritten,
    };

    static QString errorDomain();

    explicit AssetWriterError(Code code, std::optional<Error> underlying = std::nullopt);

    // The failure of a recording whose unfinished file was kept because it plays: the same
    // error, its description followed by the file's name, so that the user knows where the
    // part recorded until then is.
    static Error keepingPart(const Error& failure, const QString& keptFileName);

    Code errorCode() const { return static_cast<Code>(code()); }
    const std::optional<Error>& underlyingError() const { return m_underlying; }

private:
    std::optional<Error> m_underlying;
};

} // namespace ravelt
