#pragma once

#include "platform/capture/X11FrameGrabber.h"
#include "platform/media/PixelBuffer.h"

namespace ravelt {

// Places the camera picture into a grabbed frame: a rounded picture in the bottom-right
// corner, a fifth of the frame's width wide, its aspect ratio kept.
class PresenterOverlayPainter {
public:
    static void paint(const GrabbedImage& frame, const PixelBuffer& camera);

    struct Placement {
        int x, y, width, height, radius;
    };
    static Placement placementFor(int frameWidth, int frameHeight, int cameraWidth, int cameraHeight);
};

} // namespace ravelt
