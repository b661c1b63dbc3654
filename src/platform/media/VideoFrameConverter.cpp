/*
 * Converts captured images into frames of one fixed encoder format and size with libswscale,
 * taking the destination memory from a buffer pool sized once for that format. prepare rebuilds
 * the scaler whenever the source size or pixel format changes and forgets the colour matrix it
 * applied, so convert sets the YCbCr coefficients again before scaling. Half-float RGBA images are
 * first turned into 16-bit integers through a lookup table, since the scaler reads them as RGBA64.
 * Each returned frame is reference-counted and tagged with primaries, transfer and matrix from the
 * image's attachments, else from the track's colours.
 */
#include "platform/media/VideoFrameConverter.h"

#include "platform/media/ProcessorAffinity.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ravelt {

namespace {

// Used both to size pooled buffers and to lay planes out in them, so the two layouts agree.
constexpr int kFrameAlignment = 64;

AVPixelFormat sourceFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGRA:
        return AV_PIX_FMT_BGRA;
    case PixelFormat::x420:
        return AV_PIX_FMT_P010LE;
    case PixelFormat::x422:
        return AV_PIX_FMT_P210LE;
    case PixelFormat::RGhA:
        return AV_PIX_FMT_RGBA64LE;
    }
    return AV_PIX_FMT_NONE;
}

// Decodes an IEEE half-precision value: exponent 0 is subnormal (mantissa × 2^-24), 31 is infinity
// or NaN, otherwise the implicit leading bit is added and the exponent unbiased by 15 plus the 10
// mantissa bits, e.g. 0x3C00 has exponent 15 and gives 1024 × 2^-10 = 1.0.
float halfToFloat(uint16_t half)
{
    const int sign = half >> 15;
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    float value;
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -value : value;
}

// Every half-float bit pattern mapped to 0…65535, clamping what lies outside 0…1.
const std::array<uint16_t, 65536>& halfTo16BitTable()
{
    // Built once, on first use; e.g. 0.5 maps to lround(32767.5) = 32768, negatives and NaN to 0,
    // and 1.0 or more to 65535.
    static const std::array<uint16_t, 65536> table = [] {
        std::array<uint16_t, 65536> t{};
        for (uint32_t i = 0; i < t.size(); ++i) {
            const float v = halfToFloat(uint16_t(i));
            t[i] = std::isnan(v) || v <= 0.f ? 0 : (v >= 1.f ? 65535 : uint16_t(std::lround(v * 65535.f)));
        }
        return t;
    }();
    return table;
}

SwsContext* makeScaler(int sourceWidth, int sourceHeight, AVPixelFormat source, int width, int height,
                       AVPixelFormat format)
{
    SwsContext* scaler = sws_alloc_context();
    av_opt_set_int(scaler, "srcw", sourceWidth, 0);
    av_opt_set_int(scaler, "srch", sourceHeight, 0);
    av_opt_set_int(scaler, "src_format", source, 0);
    av_opt_set_int(scaler, "dstw", width, 0);
    av_opt_set_int(scaler, "dsth", height, 0);
    av_opt_set_int(scaler, "dst_format", format, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    // Converting a large frame on one thread alone would cost the encoder half its time.
    av_opt_set_int(scaler, "threads", std::clamp(ProcessorAffinity::current().coreCount() / 2, 1, 8), 0);
    // On a failed init the context is freed here and nullptr returned, which prepare reports as
    // false.
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return nullptr;
    }
    return scaler;
}

} // namespace

// Unrecognised names, the empty one included, map to the unspecified value, as in transferFor and
// matrixFor.
AVColorPrimaries VideoFrameConverter::primariesFor(const QString& name)
{
    if (name == ColorName::ITU_R_709_2)
        return AVCOL_PRI_BT709;
    if (name == ColorName::ITU_R_2020)
        return AVCOL_PRI_BT2020;
    return AVCOL_PRI_UNSPECIFIED;
}

AVColorTransferCharacteristic VideoFrameConverter::transferFor(const QString& name)
{
    if (name == ColorName::ITU_R_709_2)
        return AVCOL_TRC_BT709;
    if (name == ColorName::SMPTE_ST_2084_PQ)
        return AVCOL_TRC_SMPTE2084;
    return AVCOL_TRC_UNSPECIFIED;
}

AVColorSpace VideoFrameConverter::matrixFor(const QString& name)
{
    if (name == ColorName::ITU_R_709_2)
        return AVCOL_SPC_BT709;
    if (name == ColorName::ITU_R_2020)
        return AVCOL_SPC_BT2020_NCL;
    return AVCOL_SPC_UNSPECIFIED;
}

VideoFrameConverter::VideoFrameConverter(AVPixelFormat format, int width, int height,
                                         std::optional<VideoColorProperties> trackColors)
    : m_format(format)
    , m_width(width)
    , m_height(height)
    , m_trackColors(std::move(trackColors))
{
}

VideoFrameConverter::~VideoFrameConverter()
{
    sws_freeContext(m_scaler);
    // Frames still held by the encoder keep their buffers; the pool goes with the last one.
    av_buffer_pool_uninit(&m_pool);
}

const uint8_t* VideoFrameConverter::halfFloatToRGBA64(const PixelBuffer& image, int& bytesPerRow)
{
    const auto& table = halfTo16BitTable();
    const PixelPlane& plane = image.plane(0);
    // Four samples per pixel; output rows are packed, e.g. 1920 pixels give 7680 samples and a
    // stride of 15360 bytes, while input rows follow the plane's own stride.
    const size_t samplesPerRow = size_t(image.width()) * 4;
    // The scratch buffer is reused, so the returned pointer is valid only until the next
    // conversion.
    m_rgba64.resize(samplesPerRow * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(plane.data + size_t(y) * size_t(plane.bytesPerRow));
        uint16_t* out = m_rgba64.data() + size_t(y) * samplesPerRow;
        for (size_t i = 0; i < samplesPerRow; ++i)
            out[i] = table[in[i]];
    }
    bytesPerRow = int(samplesPerRow * sizeof(uint16_t));
    return reinterpret_cast<const uint8_t*>(m_rgba64.data());
}

bool VideoFrameConverter::prepare(PixelFormat format, int width, int height)
{
    const AVPixelFormat source = sourceFormat(format);
    // Only a new source size or format, or an earlier failure, rebuilds the scaler; the
    // destination stays fixed for the converter's life.
    if (!m_scaler || width != m_sourceWidth || height != m_sourceHeight || source != m_source) {
        sws_freeContext(m_scaler);
        m_scaler = makeScaler(width, height, source, m_width, m_height, m_format);
        m_sourceWidth = width;
        m_sourceHeight = height;
        m_source = source;
        // A new scaler has default coefficients, so the remembered matrix is cleared to make
        // convert apply it again.
        m_scalerMatrix = -1;
    }
    return m_scaler != nullptr;
}

AVFrame* VideoFrameConverter::pooledFrame()
{
    // Pooled: a fresh allocation of this size per frame would fault in zeroed pages each time.
    if (!m_pool) {
        // Sized once: every frame has the converter's format and size, so any buffer fits any
        // frame.
        const int size = av_image_get_buffer_size(m_format, m_width, m_height, kFrameAlignment);
        if (size < 0)
            return nullptr;
        m_pool = av_buffer_pool_init(size_t(size), nullptr);
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = m_format;
    frame->width = m_width;
    frame->height = m_height;
    // Freeing the frame hands this buffer back to the pool rather than to the allocator.
    frame->buf[0] = av_buffer_pool_get(m_pool);
    if (!frame->buf[0]
        || av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, m_format, m_width, m_height,
                                kFrameAlignment)
               < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

AVFrame* VideoFrameConverter::blankFrame()
{
    AVFrame* frame = pooledFrame();
    if (!frame)
        return nullptr;
    const ptrdiff_t linesizes[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    // Limited-range black, the range convert tags its frames with; on failure av_frame_free nulls
    // frame, so nullptr is returned.
    if (av_image_fill_black(frame->data, linesizes, m_format, AVCOL_RANGE_MPEG, m_width, m_height) < 0)
        av_frame_free(&frame);
    return frame;
}

AVFrame* VideoFrameConverter::convert(const PixelBuffer& image)
{
    if (!prepare(image.format(), image.width(), image.height()))
        return nullptr;

    // The image's attached matrix wins, then the track's; an empty name falls to BT.709 below.
    const QString matrixName = image.yCbCrMatrix.value_or(m_trackColors ? m_trackColors->yCbCrMatrix : QString());
    const int matrix = matrixName == ColorName::ITU_R_2020 ? SWS_CS_BT2020 : SWS_CS_ITU709;
    if (matrix != m_scalerMatrix) {
        const bool sourceIsYUV = image.format() == PixelFormat::x420 || image.format() == PixelFormat::x422;
        // Source range is limited for the YUV formats and full for RGB; the output is limited
        // range, with brightness 0 and contrast and saturation at 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(m_scaler, sws_getCoefficients(matrix), sourceIsYUV ? 0 : 1,
                                 sws_getCoefficients(matrix), 0, 0, 1 << 16, 1 << 16);
        m_scalerMatrix = matrix;
    }

    AVFrame* frame = pooledFrame();
    if (!frame)
        return nullptr;

    const uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    if (image.format() == PixelFormat::RGhA) {
        sourcePlanes[0] = halfFloatToRGBA64(image, sourceStrides[0]);
    } else {
        for (int i = 0; i < image.planeCount(); ++i) {
            sourcePlanes[i] = image.plane(i).data;
            sourceStrides[i] = image.plane(i).bytesPerRow;
        }
    }
    // The scaler's slice threads need the source as a frame; it only borrows the memory.
    AVFrame* borrowed = av_frame_alloc();
    borrowed->format = m_source;
    borrowed->width = image.width();
    borrowed->height = image.height();
    for (int i = 0; i < 4; ++i) {
        borrowed->data[i] = const_cast<uint8_t*>(sourcePlanes[i]);
        borrowed->linesize[i] = sourceStrides[i];
    }
    // Wraps memory the image or m_rgba64 owns with a no-op free, so freeing the borrowed frame
    // releases nothing of the source.
    borrowed->buf[0] = av_buffer_create(borrowed->data[0], size_t(sourceStrides[0]) * size_t(image.height()),
                                      [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    const int scaled = borrowed->buf[0] ? sws_scale_frame(m_scaler, frame, borrowed) : AVERROR(ENOMEM);
    av_frame_free(&borrowed);
    if (scaled < 0) {
        av_frame_free(&frame);
        return nullptr;
    }

    // Each colour property comes from the image's attachment, else the track's properties, else an
    // empty name, which maps to unspecified.
    const auto colour = [&](const std::optional<QString>& attached, QString VideoColorProperties::*member) {
        return attached.value_or(m_trackColors ? (*m_trackColors).*member : QString());
    };
    frame->color_primaries = primariesFor(colour(image.colorPrimaries, &VideoColorProperties::colorPrimaries));
    frame->color_trc = transferFor(colour(image.transferFunction, &VideoColorProperties::transferFunction));
    frame->colorspace = matrixFor(matrixName);
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

} // namespace ravelt
