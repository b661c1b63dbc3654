#pragma once

#include "platform/capture/CaptureStream.h"

#include <memory>

namespace ravelt {

class CaptureStreamFactory {
public:
    virtual ~CaptureStreamFactory() = default;
    // Nothing when no stream can be made of these (e.g. a null filter).
    virtual std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter,
                                                      const StreamConfiguration& configuration,
                                                      StreamDelegate* delegate) = 0;
};

} // namespace ravelt
