#pragma once

#include "platform/capture/ScreenshotProvider.h"
#include "platform/core/Error.h"

#include <QList>
#include <optional>

namespace ravelt {

class FakeScreenshotProvider : public ScreenshotProvider {
public:
    QCoro::Task<PixelBufferRef> captureImage(ContentFilterRef filter, StreamConfiguration configuration) override;

    // What the next screenshots give: the error when set, else this image (a new 2x2 BGRA
    // picture each time when none is set).
    PixelBufferRef image;
    std::optional<Error> error;

    struct Request {
        ContentFilterRef filter;
        StreamConfiguration configuration;
    };
    QList<Request> requests;
};

} // namespace ravelt
