/*
 * Converts YUYV, BGR24 and RGB24 camera frames into BGRA pictures, row by row from the camera's
 * stride into the picture's own stride, with opaque alpha. The same format list drives
 * CameraCapture's negotiation.
 */
#include "platform/devices/CameraFrameConverter.h"

#include <algorithm>
#include <linux/videodev2.h>

namespace ravelt {

namespace {

constexpr uint32_t kPreferred[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24};

inline uint8_t clamp8(int value)
{
    return uint8_t(std::clamp(value, 0, 255));
}

// Camera YCbCr is BT.601 video range.
inline void yuvToBgra(int y, int u, int v, uint8_t* out)
{
    // Fixed-point with an 8-bit shift: y = 16 and u = v = 128 give c = 128, and 128 >> 8 = 0
    // (black); y = 235 gives 298 * 219 + 128 = 65390, and 65390 >> 8 = 255.
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clamp8((c + 516 * d) >> 8);
    out[1] = clamp8((c - 100 * d - 208 * e) >> 8);
    out[2] = clamp8((c + 409 * e) >> 8);
    out[3] = 255;
}

int minimumBytesPerLine(uint32_t format, int width)
{
    // YUYV uses 4 bytes per pair of pixels, rounded up to whole pairs (width 641 gives 321 * 4 =
    // 1284); the RGB formats use 3 bytes per pixel.
    return format == V4L2_PIX_FMT_YUYV ? (width + 1) / 2 * 4 : width * 3;
}

} // namespace

bool CameraFrameConverter::supports(uint32_t v4l2PixelFormat)
{
    return std::find(std::begin(kPreferred), std::end(kPreferred), v4l2PixelFormat) != std::end(kPreferred);
}

const uint32_t* CameraFrameConverter::preferredFormats(size_t* count)
{
    *count = std::size(kPreferred);
    return kPreferred;
}

bool CameraFrameConverter::convert(uint32_t format, const uint8_t* frame, size_t frameSize, int bytesPerLine,
                                   PixelBuffer& target)
{
    const int width = target.width();
    const int height = target.height();
    if (!supports(format) || target.format() != PixelFormat::BGRA)
        return false;
    // A stride of 0 or a short stride reported by the driver is raised to the row minimum.
    bytesPerLine = std::max(bytesPerLine, minimumBytesPerLine(format, width));
    // The last row needs only its own bytes, not the padding: 640x480 YUYV with stride 1280 gives
    // 1280 * 479 + 1280 = 614400.
    const size_t needed = size_t(bytesPerLine) * size_t(height - 1) + size_t(minimumBytesPerLine(format, width));
    if (!frame || frameSize < needed)
        return false;

    const PixelPlane& plane = target.plane(0);
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = frame + size_t(row) * size_t(bytesPerLine);
        uint8_t* out = plane.data + size_t(row) * size_t(plane.bytesPerRow);
        switch (format) {
        case V4L2_PIX_FMT_YUYV:
            for (int x = 0; x + 1 < width; x += 2, in += 4, out += 8) {
                // Each 4-byte group is Y0 U Y1 V; both pixels share the U and V.
                yuvToBgra(in[0], in[1], in[3], out);
                yuvToBgra(in[2], in[1], in[3], out + 4);
            }
            if (width % 2)
                yuvToBgra(in[0], in[1], in[3], out);
            break;
        case V4L2_PIX_FMT_BGR24:
            for (int x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            }
            break;
        case V4L2_PIX_FMT_RGB24:
            for (int x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
            break;
        }
    }
    return true;
}

} // namespace ravelt
