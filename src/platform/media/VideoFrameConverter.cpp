#include "platform/media/VideoFrameConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <array>
#include <cmath>
#include <cstring>

namespace ravelt {

namespace {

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

} // namespace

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
}

const uint8_t* VideoFrameConverter::halfFloatToRGBA64(const PixelBuffer& image, int& bytesPerRow)
{
    const auto& table = halfTo16BitTable();
    const PixelPlane& plane = image.plane(0);
    const size_t samplesPerRow = size_t(image.width()) * 4;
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

AVFrame* VideoFrameConverter::convert(const PixelBuffer& image)
{
    const AVPixelFormat source = sourceFormat(image.format());
    if (!m_scaler || image.width() != m_sourceWidth || image.height() != m_sourceHeight || source != m_source) {
        sws_freeContext(m_scaler);
        m_scaler = sws_getContext(image.width(), image.height(), source, m_width, m_height, m_format, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
        m_sourceWidth = image.width();
        m_sourceHeight = image.height();
        m_source = source;
        m_scalerMatrix = -1;
    }
    if (!m_scaler)
        return nullptr;

    const QString matrixName = image.yCbCrMatrix.value_or(m_trackColors ? m_trackColors->yCbCrMatrix : QString());
    const int matrix = matrixName == ColorName::ITU_R_2020 ? SWS_CS_BT2020 : SWS_CS_ITU709;
    if (matrix != m_scalerMatrix) {
        const bool sourceIsYUV = image.format() == PixelFormat::x420 || image.format() == PixelFormat::x422;
        sws_setColorspaceDetails(m_scaler, sws_getCoefficients(matrix), sourceIsYUV ? 0 : 1,
                                 sws_getCoefficients(matrix), 0, 0, 1 << 16, 1 << 16);
        m_scalerMatrix = matrix;
    }

    AVFrame* frame = av_frame_alloc();
    frame->format = m_format;
    frame->width = m_width;
    frame->height = m_height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }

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
    sws_scale(m_scaler, sourcePlanes, sourceStrides, 0, image.height(), frame->data, frame->linesize);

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
