/*
 * Takes one still picture by opening its own X connection, letting a frame grabber read the
 * filter's pixels once and converting them into a new pixel buffer of the configured format and
 * size; captureImage runs this on the provider's serial queue.
 */
#include "platform/capture/X11ScreenshotProvider.h"

#include "platform/capture/FrameConverter.h"
#include "platform/capture/StreamError.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/capture/X11ScreenCaptureAccess.h"
#include "platform/core/MainThread.h"
#include "platform/media/PictureSize.h"

namespace ravelt {

PixelBufferRef X11ScreenshotProvider::grabNow(const ContentFilterRef& filter, const StreamConfiguration& configuration)
{
    const QString refusal = X11ScreenCaptureAccess::refusalReason();
    // A refusal is thrown as the user having declined, with the reason as its text.
    if (!refusal.isEmpty())
        throw StreamError::make(StreamErrorCode::userDeclined, refusal);
    XcbConnection connection;
    X11FrameGrabber grabber(connection, filter, configuration.sourceRect, configuration.showsCursor);
    // Read once before grabbing, so that content already gone throws here instead of being
    // grabbed.
    grabber.processEvents();
    const GrabbedImage image = grabber.grab();
    // A zero or negative width or height keeps the grabbed size; either way each side is capped at
    // kMaximumPictureSide.
    const bool natural = configuration.width <= 0 || configuration.height <= 0;
    auto buffer = std::make_shared<PixelBuffer>(
        configuration.pixelFormat, std::min(natural ? image.width : configuration.width, kMaximumPictureSide),
        std::min(natural ? image.height : configuration.height, kMaximumPictureSide));
    FrameConverter converter(configuration.pixelFormat, configuration.producesHDR(), 1);
    converter.convert(image, *buffer);
    converter.attachColorSpace(*buffer);
    return buffer;
}

QCoro::Task<PixelBufferRef> X11ScreenshotProvider::captureImage(ContentFilterRef filter, StreamConfiguration configuration)
{
    // Named first: GCC 12 destroys a lambda written inside a co_await operand twice.
    auto grab = [filter, configuration] { return grabNow(filter, configuration); };
    co_return co_await runOn(m_queue, std::move(grab));
}

} // namespace ravelt
