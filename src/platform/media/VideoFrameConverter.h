#pragma once

#include "platform/media/MediaOutputSettings.h"
#include "platform/media/PixelBuffer.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <optional>
#include <vector>

struct SwsContext;

namespace ravelt {

// Turns captured images into frames of the encoder's pixel format and size, choosing the
// YCbCr matrix from the image's attachments (else the track's colour properties, else
// BT.709) and tagging the frame with the colours it carries.
class VideoFrameConverter {
public:
    VideoFrameConverter(AVPixelFormat format, int width, int height,
                        std::optional<VideoColorProperties> trackColors);
    ~VideoFrameConverter();
    VideoFrameConverter(const VideoFrameConverter&) = delete;
    VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;

    // Sets up the conversion of images of this kind, which takes a while for large ones;
    // false when they cannot be converted.
    bool prepare(PixelFormat format, int width, int height);
    // A new reference-counted frame, or nullptr when the image cannot be converted.
    AVFrame* convert(const PixelBuffer& image);
    // A new black frame from the same memory as the converted ones, or nullptr.
    AVFrame* blankFrame();

    static AVColorPrimaries primariesFor(const QString& name);
    static AVColorTransferCharacteristic transferFor(const QString& name);
    static AVColorSpace matrixFor(const QString& name);

private:
    // The half-float image as 16-bit integers, which the scaler can read.
    const uint8_t* halfFloatToRGBA64(const PixelBuffer& image, int& bytesPerRow);
    // A new frame of the encoder's format and size on pooled memory, or nullptr.
    AVFrame* pooledFrame();

    AVPixelFormat m_format;
    int m_width;
    int m_height;
    std::optional<VideoColorProperties> m_trackColors;
    SwsContext* m_scaler = nullptr;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    AVPixelFormat m_source = AV_PIX_FMT_NONE;
    int m_scalerMatrix = -1;
    std::vector<uint16_t> m_rgba64;
    AVBufferPool* m_pool = nullptr;
};

} // namespace ravelt
