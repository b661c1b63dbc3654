#pragma once

#include "FakeCaptureStream.h"
#include "platform/capture/CaptureStreamFactory.h"

namespace ravelt {

class FakeCaptureStreamFactory : public CaptureStreamFactory {
public:
    std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override;

    // Makes no stream at all.
    bool failsToMakeStreams = false;
    // Failures every new stream starts with.
    std::optional<Error> addOutputError;
    std::optional<Error> startError;
    std::optional<Error> stopError;
    std::optional<Error> updateError;
    bool holdsStartAndStop = false;

    // Every stream made, oldest first.
    QList<std::shared_ptr<FakeCaptureStream>> streams;
    std::shared_ptr<FakeCaptureStream> lastStream() const { return streams.isEmpty() ? nullptr : streams.last(); }
};

} // namespace ravelt
