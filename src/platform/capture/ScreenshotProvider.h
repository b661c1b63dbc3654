#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/capture/StreamConfiguration.h"
#include "platform/media/PixelBuffer.h"

#include <QCoro/QCoroTask>

namespace ravelt {

class ScreenshotProvider {
public:
    virtual ~ScreenshotProvider() = default;
    // One picture of the filter's content, made as a stream with this configuration would make
    // its first frame. Main thread; the grab itself runs elsewhere. Fails with a stream Error.
    virtual QCoro::Task<PixelBufferRef> captureImage(ContentFilterRef filter,
                                                     StreamConfiguration configuration) = 0;
};

} // namespace ravelt
