/*
 * Scales the camera frame into a rounded box near the bottom-right of the grabbed frame and blends
 * it over those pixels in place. placementFor() sizes and positions the box. paint() samples the
 * camera by nearest pixel and fades only the corners.
 */
#include "platform/capture/PresenterOverlayPainter.h"

#include <algorithm>
#include <cmath>

namespace ravelt {

PresenterOverlayPainter::Placement PresenterOverlayPainter::placementFor(int frameWidth, int frameHeight,
                                                                         int cameraWidth, int cameraHeight)
{
    const int margin = std::max(4, frameWidth / 40);
    int width = std::max(16, frameWidth / 5);
    // Example: a 1920x1080 frame and a 1280x720 camera give margin 48, width 384 and height 216.
    // The box then sits at (1488, 816) with radius 36.
    int height = int(std::lround(double(width) * cameraHeight / std::max(1, cameraWidth)));
    // If the camera's aspect ratio would make the box more than half the frame high, the height is
    // capped there and the width is recomputed from the aspect ratio.
    if (height > frameHeight / 2) {
        height = frameHeight / 2;
        width = int(std::lround(double(height) * cameraWidth / std::max(1, cameraHeight)));
    }
    return {frameWidth - margin - width, frameHeight - margin - height, width, height, std::min(width, height) / 6};
}

void PresenterOverlayPainter::paint(const GrabbedImage& frame, const PixelBuffer& camera)
{
    if (camera.format() != PixelFormat::BGRA)
        return;
    const Placement place = placementFor(frame.width, frame.height, camera.width(), camera.height());
    // A frame too small for the margin and the box yields a negative position, and nothing is
    // painted.
    if (place.x < 0 || place.y < 0 || place.width <= 0 || place.height <= 0)
        return;
    const PixelPlane& source = camera.plane(0);
    const double r = place.radius;
    for (int y = 0; y < place.height; ++y) {
        const int sourceY = std::min(camera.height() - 1, y * camera.height() / place.height);
        const uint8_t* in = source.data + size_t(sourceY) * size_t(source.bytesPerRow);
        uint8_t* out = frame.data + size_t(place.y + y) * size_t(frame.bytesPerRow) + size_t(place.x) * 4;
        for (int x = 0; x < place.width; ++x) {
            // Coverage of the rounded corner, with one pixel of smoothing.
            const double dx = std::max({0.0, r - (x + 0.5), (x + 0.5) - (place.width - r)});
            const double dy = std::max({0.0, r - (y + 0.5), (y + 0.5) - (place.height - r)});
            const double coverage = std::clamp(r + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
            if (coverage <= 0)
                continue;
            const uint8_t* pixel = in + size_t(std::min(camera.width() - 1, x * camera.width() / place.width)) * 4;
            // a runs from 0 to 256, so a fully covered pixel takes the camera's value exactly. The
            // fourth byte keeps the frame's value.
            const int a = int(coverage * 256);
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = uint8_t((pixel[c] * a + out[x * 4 + c] * (256 - a)) >> 8);
        }
    }
}

} // namespace ravelt
