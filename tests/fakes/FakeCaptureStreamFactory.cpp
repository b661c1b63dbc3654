/*
 * Makes fake streams that take on the factory's armed errors and hold flag, and keeps each one in
 * streams. It also hands out prepared-sound tokens that share a bool with their Preparation
 * record. A token's destructor clears that bool, so openPreparations counts the tokens still
 * alive.
 */
#include "FakeCaptureStreamFactory.h"

#include <algorithm>

namespace ravelt {

std::shared_ptr<CaptureStream> FakeCaptureStreamFactory::makeStream(ContentFilterRef filter,
                                                                     const StreamConfiguration& configuration,
                                                                     StreamDelegate* delegate)
{
    if (failsToMakeStreams)
        return nullptr;
    auto stream = std::make_shared<FakeCaptureStream>(std::move(filter), configuration, delegate);
    // Copied when the stream is made, so later changes to the factory's fields affect only streams
    // made afterwards.
    stream->addOutputError = addOutputError;
    stream->startError = startError;
    stream->stopError = stopError;
    stream->updateError = updateError;
    stream->holdsStartAndStop = holdsStartAndStop;
    streams.append(stream);
    return stream;
}

namespace {

class FakePreparedSound : public PreparedSound {
public:
    explicit FakePreparedSound(std::shared_ptr<bool> open)
        : m_open(std::move(open))
    {
    }
    ~FakePreparedSound() override { *m_open = false; }

private:
    std::shared_ptr<bool> m_open;
};

} // namespace

std::unique_ptr<PreparedSound> FakeCaptureStreamFactory::prepareSound(const StreamConfiguration& configuration)
{
    // A configuration with neither system audio nor microphone gets no token and leaves no record.
    if (!configuration.capturesAudio && !configuration.captureMicrophone)
        return nullptr;
    auto open = std::make_shared<bool>(true);
    preparations.append({configuration, open});
    return std::make_unique<FakePreparedSound>(open);
}

int FakeCaptureStreamFactory::openPreparations() const
{
    return int(std::count_if(preparations.begin(), preparations.end(), [](const Preparation& p) { return *p.open; }));
}

} // namespace ravelt
