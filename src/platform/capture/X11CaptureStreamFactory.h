#pragma once

#include "platform/capture/CaptureStreamFactory.h"

namespace ravelt {

class PresenterOverlaySource;

class X11CaptureStreamFactory : public CaptureStreamFactory {
public:
    // Its streams place the source's camera picture into their frames when asked to.
    explicit X11CaptureStreamFactory(std::shared_ptr<PresenterOverlaySource> presenterOverlay = nullptr)
        : m_presenterOverlay(std::move(presenterOverlay))
    {
    }

    std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override;
    std::unique_ptr<PreparedSound> prepareSound(const StreamConfiguration& configuration) override;

private:
    std::shared_ptr<PresenterOverlaySource> m_presenterOverlay;
};

} // namespace ravelt
