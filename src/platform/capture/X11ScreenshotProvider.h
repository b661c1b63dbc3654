#pragma once

#include "platform/capture/ScreenshotProvider.h"
#include "platform/core/SerialQueue.h"

namespace ravelt {

// One grab through the stream's path, on a queue of its own.
class X11ScreenshotProvider : public ScreenshotProvider {
public:
    QCoro::Task<PixelBufferRef> captureImage(ContentFilterRef filter, StreamConfiguration configuration) override;

    // The same on the calling thread (not the main thread).
    static PixelBufferRef grabNow(const ContentFilterRef& filter, const StreamConfiguration& configuration);

private:
    SerialQueue m_queue{QStringLiteral("com.quillenframer.screenshot")};
};

} // namespace ravelt
