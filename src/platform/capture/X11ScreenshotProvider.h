#pragma once

#include "platform/capture/ScreenshotProvider.h"

namespace ravelt {

class X11ScreenshotProvider : public ScreenshotProvider {
public:
    QCoro::Task<PixelBufferRef> captureImage(ContentFilterRef filter, StreamConfiguration configuration) override;
};

} // namespace ravelt
