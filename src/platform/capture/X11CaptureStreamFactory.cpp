#include "platform/capture/X11CaptureStreamFactory.h"

#include "platform/capture/X11CaptureStream.h"

namespace ravelt {

std::shared_ptr<CaptureStream> X11CaptureStreamFactory::makeStream(ContentFilterRef filter,
                                                                   const StreamConfiguration& configuration,
                                                                   StreamDelegate* delegate)
{
    if (!filter)
        return nullptr;
    return std::make_shared<X11CaptureStream>(std::move(filter), configuration, delegate, m_presenterOverlay);
}

} // namespace ravelt
