#pragma once

#include "FakeCaptureStream.h"
#include "platform/capture/CaptureStreamFactory.h"

namespace ravelt {

class FakeCaptureStreamFactory : public CaptureStreamFactory {
public:
    std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override;
    // Records what was asked for; the sources count as open until the result goes.
    std::unique_ptr<PreparedSound> prepareSound(const StreamConfiguration& configuration) override;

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

    // Every preparation asked for, oldest first, and whether it is still held.
    struct Preparation {
        StreamConfiguration configuration;
        std::shared_ptr<bool> open;
    };
    QList<Preparation> preparations;
    int openPreparations() const;
};

} // namespace ravelt
