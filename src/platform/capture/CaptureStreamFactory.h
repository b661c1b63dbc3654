#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/capture/PreparedSound.h"

#include <memory>

namespace ravelt {

class CaptureStreamFactory {
public:
    virtual ~CaptureStreamFactory() = default;
    // Nothing when no stream can be made of these (e.g. a null filter).
    virtual std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter,
                                                      const StreamConfiguration& configuration,
                                                      StreamDelegate* delegate) = 0;
    // Opens the sound sources that a stream of `configuration` records (system audio, the
    // microphone), so that a stream made while the result is held finds them delivering at
    // once. Returns at once; nothing when there is nothing to open, or no sound to open.
    virtual std::unique_ptr<PreparedSound> prepareSound(const StreamConfiguration&) { return nullptr; }
};

} // namespace ravelt
