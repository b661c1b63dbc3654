#include "platform/capture/X11ScreenshotProvider.h"

#include "platform/capture/StreamError.h"

namespace ravelt {

QCoro::Task<PixelBufferRef> X11ScreenshotProvider::captureImage(ContentFilterRef, StreamConfiguration)
{
    throw StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("Screenshots are not available yet."));
    co_return PixelBufferRef();
}

} // namespace ravelt
