#include "FakeCaptureStreamFactory.h"

namespace ravelt {

std::shared_ptr<CaptureStream> FakeCaptureStreamFactory::makeStream(ContentFilterRef filter,
                                                                     const StreamConfiguration& configuration,
                                                                     StreamDelegate* delegate)
{
    if (failsToMakeStreams)
        return nullptr;
    auto stream = std::make_shared<FakeCaptureStream>(std::move(filter), configuration, delegate);
    stream->addOutputError = addOutputError;
    stream->startError = startError;
    stream->stopError = stopError;
    stream->updateError = updateError;
    stream->holdsStartAndStop = holdsStartAndStop;
    streams.append(stream);
    return stream;
}

} // namespace ravelt
