/*
 * Logs each request before it checks the armed error, so failed captures still appear in requests.
 */
#include "FakeScreenshotProvider.h"

namespace ravelt {

QCoro::Task<PixelBufferRef> FakeScreenshotProvider::captureImage(ContentFilterRef filter,
                                                                 StreamConfiguration configuration)
{
    requests.append({std::move(filter), std::move(configuration)});
    if (error)
        throw *error;
    co_return image ? image : std::make_shared<PixelBuffer>(PixelFormat::BGRA, 2, 2);
}

} // namespace ravelt
