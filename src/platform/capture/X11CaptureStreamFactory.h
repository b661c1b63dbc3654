#pragma once

#include "platform/capture/CaptureStreamFactory.h"

namespace ravelt {

class X11CaptureStreamFactory : public CaptureStreamFactory {
public:
    std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override;
};

} // namespace ravelt
