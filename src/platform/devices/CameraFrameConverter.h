#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <cstdint>

namespace ravelt {

// Turns one camera frame in a V4L2 pixel format into a BGRA picture of the same size.
class CameraFrameConverter {
public:
    static bool supports(uint32_t v4l2PixelFormat);
    // The preferred formats, best first: what the camera sends natively before what libv4l2
    // has to decode for it.
    static const uint32_t* preferredFormats(size_t* count);

    // False (and the target untouched) when the frame is shorter than its format needs.
    static bool convert(uint32_t v4l2PixelFormat, const uint8_t* frame, size_t frameSize, int bytesPerLine,
                        PixelBuffer& target);
};

} // namespace ravelt
