#include "platform/capture/X11CaptureStreamFactory.h"

namespace ravelt {

std::shared_ptr<CaptureStream> X11CaptureStreamFactory::makeStream(ContentFilterRef, const StreamConfiguration&,
                                                                   StreamDelegate*)
{
    return nullptr;
}

} // namespace ravelt
