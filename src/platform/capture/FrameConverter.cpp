/*
 * Turns a grabbed BGRX picture into the destination buffer's format: a BGRA copy with opaque
 * alpha, 10-bit Y'CbCr with chroma per pixel pair on every row or on row pairs (BT.709 for SDR,
 * BT.2020 with the PQ curve for HDR), or RGBA half floats. A picture of another size is first
 * fitted in with black bars by scaleInto, which averages blocks and then filters bilinearly. The
 * constructor fills lookup tables once, so each pixel costs only table reads and integer
 * arithmetic, and row ranges are spread over worker threads.
 */
#include "platform/capture/FrameConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace ravelt {

namespace {

// hdrRow rounds linear light in 0..1 to the nearest of kPqSteps + 1 samples of the PQ table.
constexpr int kPqSteps = 16384;
// Linear 1.0, the white of an 8-bit input, is placed at this many nits on the PQ scale, which runs
// to 10000.
constexpr double kSdrWhiteNits = 203.0;

// Converts a float to half-precision bits, rounding the dropped mantissa bits half up; values
// below the smallest subnormal give a signed zero, values too large an infinity. Example: 1.0f has
// exponent 127, rebased to 15 with mantissa 0, giving 0x3c00.
uint16_t halfFromFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffff;
    // Below the normal range: the hidden bit is made explicit and the mantissa shifted right by 14
    // - exponent, at least 14, with rounding, giving a subnormal; exponent 0 yields 0x200.
    if (exponent <= 0) {
        if (exponent < -10)
            return uint16_t(sign);
        mantissa |= 0x800000;
        const int shift = 14 - exponent;
        return uint16_t(sign | ((mantissa + (1u << (shift - 1))) >> shift));
    }
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    // Adding the highest dropped bit rounds; a carry out of the mantissa moves into the exponent.
    const uint32_t rounded = (uint32_t(exponent) << 10 | (mantissa >> 13)) + ((mantissa >> 12) & 1);
    return uint16_t(sign | rounded);
}

// The PQ inverse transfer, from linear light relative to 10000 nits to a signal in 0..1, negatives
// taken as 0; 203 nits (0.0203) gives about 0.58.
double pqFromLinear(double nitsOver10000)
{
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::max(0.0, nitsOver10000), m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// Y'CbCr for one matrix in 10-bit video range, from R'G'B' integers of the given full scale.
struct YCbCrCoefficients {
    double kr, kb;
};
constexpr YCbCrCoefficients kBT2020{0.2627, 0.0593};

// Fixed-point Y'CbCr matrix for R'G'B' codes of a given full scale, with the 10-bit video-range
// gains (876 for luma, 448 per chroma half-range) built into each coefficient.
struct FixedMatrix {
    // Scaled by 2^shift / fullScale; chroma rows take the sum of `count` pixels.
    int64_t yr, yg, yb, cbr, cbg, cbb, crr, crg, crb;
    int shift;
    FixedMatrix(YCbCrCoefficients k, double fullScale, int shiftBits)
        : shift(shiftBits)
    {
        const double kg = 1 - k.kr - k.kb;
        // Dividing by the full scale lets inputs be raw codes: with 65535 and a shift of 24, white
        // on all channels sums to 876 · 2^24 and becomes luma 876 + 64 = 940.
        const double s = double(int64_t(1) << shiftBits) / fullScale;
        yr = std::llround(876 * k.kr * s);
        yg = std::llround(876 * kg * s);
        yb = std::llround(876 * k.kb * s);
        // The chroma rows sum to zero, so grey lands on the 512 midpoint.
        cbr = std::llround(-896 * k.kr / (2 * (1 - k.kb)) * s);
        cbg = std::llround(-896 * kg / (2 * (1 - k.kb)) * s);
        cbb = std::llround(448 * s);
        crr = std::llround(448 * s);
        crg = std::llround(-896 * kg / (2 * (1 - k.kr)) * s);
        crb = std::llround(-896 * k.kb / (2 * (1 - k.kr)) * s);
    }
    uint16_t luma(int64_t r, int64_t g, int64_t b) const
    {
        // Half the divisor is added to round to nearest before the shift; the result is clamped to
        // 64..940 and shifted by 6 into the top bits of the 16-bit sample.
        const int64_t y = 64 + ((yr * r + yg * g + yb * b + (int64_t(1) << (shift - 1))) >> shift);
        return uint16_t(std::clamp<int64_t>(y, 64, 940) << 6);
    }
    // r, g, b are sums of `count` pixels (count 2 or 4), countShift = log2(count).
    void chroma(int64_t r, int64_t g, int64_t b, int countShift, uint16_t* out) const
    {
        // The extra countShift divides the pixel sum by its count, so averaging and scaling share
        // one rounded shift.
        const int total = shift + countShift;
        const int64_t half = int64_t(1) << (total - 1);
        const int64_t cb = 512 + ((cbr * r + cbg * g + cbb * b + half) >> total);
        const int64_t cr = 512 + ((crr * r + crg * g + crb * b + half) >> total);
        out[0] = uint16_t(std::clamp<int64_t>(cb, 64, 960) << 6);
        out[1] = uint16_t(std::clamp<int64_t>(cr, 64, 960) << 6);
    }
};

const FixedMatrix& hdrMatrix()
{
    static const FixedMatrix matrix(kBT2020, 65535, 24);
    return matrix;
}

// Reads R'G'B' of pixel x from an RGB row of 16-bit codes.
struct Rgb16Row {
    const uint16_t* p;
    int r(int x) const { return p[x * 3]; }
    int g(int x) const { return p[x * 3 + 1]; }
    int b(int x) const { return p[x * 3 + 2]; }
};

template <typename Row>
void lumaRow(const Row& row, int width, const FixedMatrix& m, uint16_t* out)
{
    for (int x = 0; x < width; ++x)
        out[x] = m.luma(row.r(x), row.g(x), row.b(x));
}

// Chroma of pixel pairs from one row (4:2:2) or from two rows (4:2:0).
template <typename Row>
void chromaRow(const Row& top, const Row* bottom, int width, const FixedMatrix& m, uint16_t* out)
{
    // Each step writes one pair's Cb and Cr at out[x] and out[x + 1]; on an odd width x1 pairs the
    // last column with itself.
    for (int x = 0; x < width; x += 2) {
        const int x1 = std::min(x + 1, width - 1);
        int64_t r = top.r(x) + top.r(x1), g = top.g(x) + top.g(x1), b = top.b(x) + top.b(x1);
        if (bottom) {
            r += bottom->r(x) + bottom->r(x1);
            g += bottom->g(x) + bottom->g(x1);
            b += bottom->b(x) + bottom->b(x1);
        }
        m.chroma(r, g, b, bottom ? 2 : 1, out + x);
    }
}

// BT.709 video range from 8-bit BGRA in 32-bit integer arithmetic, simple enough for the
// compiler to vectorise: the SDR path every recording takes. No clamping is needed, since
// 8-bit inputs cannot leave the video range with these coefficients.
struct Sdr709 {
    // A shift of 16 fits 32-bit arithmetic: four 8-bit pixels sum to at most 1020, and 1020 times
    // the largest coefficient stays far below 2^31.
    static constexpr int kShift = 16;
    static constexpr int32_t yr = 47864, yg = 161017, yb = 16255; // 876 · K · 2^16 / 255
    static constexpr int32_t cbr = -26383, cbg = -88755, cbb = 115138;
    static constexpr int32_t crr = 115138, crg = -104580, crb = -10557;

    static void lumaRow(const uint8_t* bgra, int width, uint16_t* out)
    {
        for (int x = 0; x < width; ++x) {
            const int32_t b = bgra[4 * x], g = bgra[4 * x + 1], r = bgra[4 * x + 2];
            // Adding 64 << kShift puts black at 64; white 255 on all channels gives 940.
            out[x] = uint16_t(((yr * r + yg * g + yb * b + (64 << kShift) + (1 << (kShift - 1))) >> kShift) << 6);
        }
    }
    // Chroma of pixel pairs from one row, or from two rows when `bottom` is given.
    static void chromaRow(const uint8_t* top, const uint8_t* bottom, int width, uint16_t* out)
    {
        const int pairs = width / 2;
        // One row's pair sums two pixels, divided through kShift + 1; with the bottom row it sums
        // four, divided through kShift + 2. The 512 midpoint is folded into the rounding constant.
        const int shift = bottom ? kShift + 2 : kShift + 1;
        const int32_t round = (1 << (shift - 1)) + (512 << shift);
        for (int i = 0; i < pairs; ++i) {
            const uint8_t* p = top + 8 * i;
            int32_t b = p[0] + p[4], g = p[1] + p[5], r = p[2] + p[6];
            if (bottom) {
                const uint8_t* q = bottom + 8 * i;
                b += q[0] + q[4];
                g += q[1] + q[5];
                r += q[2] + q[6];
            }
            out[2 * i] = uint16_t(((cbr * r + cbg * g + cbb * b + round) >> shift) << 6);
            out[2 * i + 1] = uint16_t(((crr * r + crg * g + crb * b + round) >> shift) << 6);
        }
        if (width % 2) { // the last column pairs with itself
            const uint8_t* p = top + 4 * (width - 1);
            const uint8_t* q = bottom ? bottom + 4 * (width - 1) : p;
            // Doubling makes four samples, so kShift + 2 divides them; without a bottom row q is
            // p, so the single pixel counts four times.
            const int32_t b = 2 * (p[0] + q[0]), g = 2 * (p[1] + q[1]), r = 2 * (p[2] + q[2]);
            const int s = kShift + 2;
            const int32_t rr = (1 << (s - 1)) + (512 << s);
            out[2 * pairs] = uint16_t(((cbr * r + cbg * g + cbb * b + rr) >> s) << 6);
            out[2 * pairs + 1] = uint16_t(((crr * r + crg * g + crb * b + rr) >> s) << 6);
        }
    }
};

// Summing the columns is bound by memory reads, yet twice as wide vectors still take about a
// quarter off where the processor has them. Not under a sanitizer: the clones' resolver runs
// while the program is being loaded, before the sanitizer's runtime exists, and crashes there.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define RAVELT_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RAVELT_WIDE_VECTOR_CLONES
#endif

// Averages blocks of factorX × factorY pixels of a BGRX picture into one. The blocks of the last
// column and row also take the pixels left over, so every source pixel counts. The columns are
// summed first in 16-bit lanes, which the compiler vectorises; a factorY of at most 257 keeps
// those sums in range.
RAVELT_WIDE_VECTOR_CLONES
void reduceByArea(const GrabbedImage& source, int factorX, int factorY, std::vector<uint16_t>& columnSums,
                  std::vector<uint8_t>& reduced)
{
    // Output sizes round down: 1000 columns with factorX 3 give 333, the last averaging columns
    // 996 to 999, four per row.
    const int width = source.width / factorX, height = source.height / factorY;
    const size_t rowBytes = size_t(source.width) * 4;
    // Both buffers are the caller's and keep their size between frames, so a steady frame size
    // does not reallocate.
    columnSums.resize(rowBytes);
    reduced.resize(size_t(width) * size_t(height) * 4);
    for (int oy = 0; oy < height; ++oy) {
        const int y0 = oy * factorY, y1 = oy + 1 == height ? source.height : y0 + factorY;
        uint16_t* sums = columnSums.data();
        // The sums restart for each output row; the padding byte is summed too but never read
        // back.
        std::fill(sums, sums + rowBytes, uint16_t(0));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = source.data + size_t(y) * size_t(source.bytesPerRow);
            for (size_t i = 0; i < rowBytes; ++i)
                sums[i] = uint16_t(sums[i] + in[i]);
        }
        uint8_t* out = reduced.data() + size_t(oy) * size_t(width) * 4;
        // Multiplying by the reciprocal is exact enough for 8-bit results and spares a division per value.
        const int rows = y1 - y0;
        const float regular = 1.0f / float(factorX * rows);
        // The last column can be wider than factorX, so it has its own reciprocal; both are
        // recomputed per output row because only the last row may hold more rows.
        const float last = 1.0f / float((source.width - (width - 1) * factorX) * rows);
        for (int ox = 0; ox < width; ++ox) {
            const int x0 = ox * factorX, x1 = ox + 1 == width ? source.width : x0 + factorX;
            uint32_t b = 0, g = 0, r = 0;
            for (int x = x0; x < x1; ++x) {
                b += sums[4 * x];
                g += sums[4 * x + 1];
                r += sums[4 * x + 2];
            }
            const float scale = ox + 1 == width ? last : regular;
            // Adding 0.5 before truncation rounds to nearest, as the values are never negative.
            out[4 * ox] = uint8_t(float(b) * scale + 0.5f);
            out[4 * ox + 1] = uint8_t(float(g) * scale + 0.5f);
            out[4 * ox + 2] = uint8_t(float(r) * scale + 0.5f);
            out[4 * ox + 3] = 0xff;
        }
    }
}

} // namespace

// HDR is turned off for BGRA output, which is copied or scaled with no colour conversion.
FrameConverter::FrameConverter(PixelFormat format, bool hdr, int threadCount)
    : m_format(format)
    , m_hdr(hdr && format != PixelFormat::BGRA)
    , m_parallel(threadCount)
{
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        // sRGB decoding of each 8-bit code to linear light, read by hdrRow.
        m_linear[size_t(i)] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        // Half floats of the coded value i/255 itself, not linearised, for SDR half-float output.
        m_halfOf8[size_t(i)] = halfFromFloat(float(v));
    }
    if (m_hdr) {
        m_pq.resize(kPqSteps + 1);
        for (int i = 0; i <= kPqSteps; ++i)
            m_pq[size_t(i)] = uint16_t(std::lround(pqFromLinear(double(i) / kPqSteps * kSdrWhiteNits / 10000) * 65535));
        // Half floats of every 16-bit PQ code; only HDR output to RGhA reads them.
        if (format == PixelFormat::RGhA) {
            m_halfOf16.resize(65536);
            for (int i = 0; i < 65536; ++i)
                m_halfOf16[size_t(i)] = halfFromFloat(float(i / 65535.0));
        }
    }
}

FrameConverter::~FrameConverter()
{
    // The scaler is made lazily by scaleInto; sws_freeContext accepts the null it stays when no
    // scaling happened.
    sws_freeContext(m_scaler);
}

// Where the source sits inside a width × height frame; aspect ratios are compared by
// cross-multiplying in 64 bits, and equal ones fill the frame.
FrameConverter::Placement FrameConverter::placementFor(int sourceWidth, int sourceHeight, int width, int height) const
{
    if (int64_t(sourceWidth) * height == int64_t(sourceHeight) * width)
        return {0, 0, width, height};
    // Fit inside, keeping the aspect ratio; even offsets keep chroma pairs aligned.
    int fitWidth = width, fitHeight = height;
    // A wider source keeps the full width with bars above and below: 1920×1080 into 1280×1024
    // gives height 720 at y 152; an odd margin such as 241 becomes 240.
    if (int64_t(sourceWidth) * height > int64_t(sourceHeight) * width)
        fitHeight = std::max(1, int(std::lround(double(width) * sourceHeight / sourceWidth)));
    else
        fitWidth = std::max(1, int(std::lround(double(height) * sourceWidth / sourceHeight)));
    return {(width - fitWidth) / 2 & ~1, (height - fitHeight) / 2 & ~1, fitWidth, fitHeight};
}

void FrameConverter::scaleInto(const GrabbedImage& source, uint8_t* destination, int bytesPerRow, int width, int height)
{
    const Placement place = placementFor(source.width, source.height, width, height);
    // Only the bars are painted, opaque black with alpha in the top byte of each 32-bit pixel; the
    // placed area is written afterwards.
    for (int y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(destination + size_t(y) * size_t(bytesPerRow));
        if (y < place.y || y >= place.y + place.height) {
            std::fill(row, row + width, 0xff000000u);
        } else {
            std::fill(row, row + place.x, 0xff000000u);
            std::fill(row + place.x + place.width, row + width, 0xff000000u);
        }
    }
    // A bilinear filter over a large reduction reads a wide window around every output pixel;
    // averaging whole blocks first is much cheaper and leaves at most a 2:1 step to the filter.
    GrabbedImage input = source;
    // factorY is capped for the 16-bit column sums; factorX needs no cap, as columns are added in
    // 32 bits. Example: 3840×2160 into 1280×720 gives 3 and 3, and the reduction alone reaches the
    // target size.
    const int factorX = source.width / place.width, factorY = std::min(source.height / place.height, 257);
    if (factorX >= 2 || factorY >= 2) {
        reduceByArea(source, factorX, factorY, m_columnSums, m_reduced);
        input = {m_reduced.data(), source.width / factorX, source.height / factorY, source.width / factorX * 4};
    }
    uint8_t* const placed = destination + size_t(place.y) * size_t(bytesPerRow) + size_t(place.x) * 4;
    // When the reduction already has the placed size, rows are copied and the filter is skipped.
    if (input.width == place.width && input.height == place.height) {
        for (int y = 0; y < place.height; ++y)
            std::memcpy(placed + size_t(y) * size_t(bytesPerRow), input.data + size_t(y) * size_t(input.bytesPerRow),
                        size_t(place.width) * 4);
        return; // the reduction wrote opaque pixels
    }
    // The cached context is reused while sizes and formats stay the same, and replaced otherwise.
    m_scaler = sws_getCachedContext(m_scaler, input.width, input.height, AV_PIX_FMT_BGR0, place.width, place.height,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Without a scaler the placed area is left as it was; only the bars have been written.
    if (!m_scaler)
        return;
    const uint8_t* sourcePlanes[4] = {input.data, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {input.bytesPerRow, 0, 0, 0};
    uint8_t* destinationPlanes[4] = {placed, nullptr, nullptr, nullptr};
    const int destinationStrides[4] = {bytesPerRow, 0, 0, 0};
    sws_scale(m_scaler, sourcePlanes, sourceStrides, 0, input.height, destinationPlanes, destinationStrides);
    // The scaler leaves the padding byte of BGR0 as it found it; the picture is opaque.
    for (int y = place.y; y < place.y + place.height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(destination + size_t(y) * size_t(bytesPerRow)) + place.x;
        for (int x = 0; x < place.width; ++x)
            row[x] |= 0xff000000u;
    }
}

void FrameConverter::convert(const GrabbedImage& source, PixelBuffer& destination)
{
    const int width = destination.width();
    const int height = destination.height();
    const bool sameSize = source.width == width && source.height == height;
    if (m_format == PixelFormat::BGRA) {
        const PixelPlane& plane = destination.plane(0);
        if (!sameSize) {
            scaleInto(source, plane.data, plane.bytesPerRow, width, height);
            return;
        }
        // With a row step of one any split works, since each row is copied on its own.
        m_parallel.run(height, 1, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const auto* in = reinterpret_cast<const uint32_t*>(source.data + size_t(y) * size_t(source.bytesPerRow));
                auto* out = reinterpret_cast<uint32_t*>(plane.data + size_t(y) * size_t(plane.bytesPerRow));
                for (int x = 0; x < width; ++x)
                    out[x] = in[x] | 0xff000000u;
            }
        });
        return;
    }
    GrabbedImage image = source;
    if (!sameSize) {
        // Other formats scale into an intermediate BGRA picture, kept in m_scaled between frames,
        // and convert that.
        m_scaled.resize(size_t(width) * size_t(height) * 4);
        scaleInto(source, m_scaled.data(), width * 4, width, height);
        image = {m_scaled.data(), width, height, width * 4};
    }
    // 4:2:0 works on row pairs, so the split is asked for in steps of two; toYCbCr pairs row y
    // with y + 1 and writes chroma row y / 2 from its range start.
    const int step = m_format == PixelFormat::x420 ? 2 : 1;
    m_parallel.run(height, step, [&](int begin, int end) {
        if (m_format == PixelFormat::RGhA)
            toHalfFloat(image, destination, begin, end);
        else
            toYCbCr(image, destination, begin, end);
    });
}

// Turns one 8-bit sRGB BGRA row into 16-bit PQ R'G'B' in BT.2020: table decoding to linear light,
// the primaries matrix, then the PQ table; the clamp keeps the index inside the table.
void FrameConverter::hdrRow(const uint8_t* bgra, int width, uint16_t* rgb) const
{
    // BT.709 to BT.2020 primaries, in linear light.
    constexpr float m[3][3] = {{0.6274f, 0.3293f, 0.0433f}, {0.0691f, 0.9195f, 0.0114f}, {0.0164f, 0.0880f, 0.8956f}};
    for (int x = 0; x < width; ++x) {
        const float r = m_linear[bgra[x * 4 + 2]], g = m_linear[bgra[x * 4 + 1]], b = m_linear[bgra[x * 4]];
        const float out[3] = {m[0][0] * r + m[0][1] * g + m[0][2] * b, m[1][0] * r + m[1][1] * g + m[1][2] * b,
                              m[2][0] * r + m[2][1] * g + m[2][2] * b};
        for (int c = 0; c < 3; ++c)
            rgb[x * 3 + c] = m_pq[size_t(std::clamp(int(out[c] * kPqSteps + 0.5f), 0, kPqSteps))];
    }
}

void FrameConverter::toYCbCr(const GrabbedImage& image, PixelBuffer& destination, int begin, int end)
{
    const PixelPlane& lumaPlane = destination.plane(0);
    const PixelPlane& chromaPlane = destination.plane(1);
    const bool subsampledRows = m_format == PixelFormat::x420;
    const int width = image.width;
    // HDR R'G'B' rows; one pair per worker thread, grown once.
    thread_local std::vector<uint16_t> top, bottom;
    if (m_hdr && top.size() < size_t(width) * 3) {
        top.resize(size_t(width) * 3);
        bottom.resize(size_t(width) * 3);
    }
    auto rowOf = [&](int y) { return image.data + size_t(y) * size_t(image.bytesPerRow); };
    auto lumaOut = [&](int y) { return reinterpret_cast<uint16_t*>(lumaPlane.data + size_t(y) * size_t(lumaPlane.bytesPerRow)); };
    // For 4:2:0 an odd height's last row pairs with itself for chroma, and no luma is written
    // below it.
    for (int y = begin; y < end; y += subsampledRows ? 2 : 1) {
        const int y1 = subsampledRows ? std::min(y + 1, image.height - 1) : y;
        auto* chromaOut = reinterpret_cast<uint16_t*>(
            chromaPlane.data + size_t(subsampledRows ? y / 2 : y) * size_t(chromaPlane.bytesPerRow));
        if (m_hdr) {
            hdrRow(rowOf(y), width, top.data());
            const Rgb16Row first{top.data()};
            lumaRow(first, width, hdrMatrix(), lumaOut(y));
            if (subsampledRows) {
                hdrRow(rowOf(y1), width, bottom.data());
                const Rgb16Row second{bottom.data()};
                if (y + 1 < image.height)
                    lumaRow(second, width, hdrMatrix(), lumaOut(y + 1));
                chromaRow(first, &second, width, hdrMatrix(), chromaOut);
            } else {
                chromaRow<Rgb16Row>(first, nullptr, width, hdrMatrix(), chromaOut);
            }
        } else {
            // SDR rows go to the integer BT.709 path directly, without linearising.
            Sdr709::lumaRow(rowOf(y), width, lumaOut(y));
            if (subsampledRows && y + 1 < image.height)
                Sdr709::lumaRow(rowOf(y1), width, lumaOut(y + 1));
            Sdr709::chromaRow(rowOf(y), subsampledRows ? rowOf(y1) : nullptr, width, chromaOut);
        }
    }
}

// Writes RGBA half floats with alpha 1: HDR as PQ codes over 65535, SDR as the coded 8-bit values
// over 255, both reordered from BGRA.
void FrameConverter::toHalfFloat(const GrabbedImage& image, PixelBuffer& destination, int begin, int end)
{
    const PixelPlane& plane = destination.plane(0);
    const uint16_t one = halfFromFloat(1.0f);
    thread_local std::vector<uint16_t> rgb;
    if (m_hdr && rgb.size() < size_t(image.width) * 3)
        rgb.resize(size_t(image.width) * 3);
    for (int y = begin; y < end; ++y) {
        const uint8_t* in = image.data + size_t(y) * size_t(image.bytesPerRow);
        auto* out = reinterpret_cast<uint16_t*>(plane.data + size_t(y) * size_t(plane.bytesPerRow));
        if (m_hdr) {
            hdrRow(in, image.width, rgb.data());
            for (int x = 0; x < image.width; ++x) {
                out[x * 4] = m_halfOf16[rgb[size_t(x) * 3]];
                out[x * 4 + 1] = m_halfOf16[rgb[size_t(x) * 3 + 1]];
                out[x * 4 + 2] = m_halfOf16[rgb[size_t(x) * 3 + 2]];
                out[x * 4 + 3] = one;
            }
        } else {
            for (int x = 0; x < image.width; ++x) {
                out[x * 4] = m_halfOf8[in[x * 4 + 2]];
                out[x * 4 + 1] = m_halfOf8[in[x * 4 + 1]];
                out[x * 4 + 2] = m_halfOf8[in[x * 4]];
                out[x * 4 + 3] = one;
            }
        }
    }
}

void FrameConverter::attachColorSpace(PixelBuffer& destination) const
{
    if (m_hdr) {
        destination.colorPrimaries = QStringLiteral("ITU_R_2020");
        destination.transferFunction = QStringLiteral("SMPTE_ST_2084_PQ");
        destination.yCbCrMatrix = QStringLiteral("ITU_R_2020");
        destination.colorSpaceName = QStringLiteral("ITU_R_2100_PQ");
    } else {
        destination.colorPrimaries = QStringLiteral("ITU_R_709_2");
        destination.transferFunction = QStringLiteral("ITU_R_709_2");
        destination.yCbCrMatrix = QStringLiteral("ITU_R_709_2");
        destination.colorSpaceName = QStringLiteral("sRGB");
    }
}

} // namespace ravelt
