/*
 * Feeds small made-up BGRX pictures through FrameConverter and checks the samples it writes:
 * 10-bit video-range luma and chroma for x420 and x422, half-float RGB for RGhA, letterboxing and
 * colour-space tags when scaling, equal output from one and four worker threads, and area
 * averaging for large reductions. Picture builds the inputs, and sample reads one 16-bit value
 * from a given plane, row and position.
 */
#include "platform/capture/FrameConverter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace ravelt;

namespace {

// A BGRX picture of one colour, or of two colours side by side (left half, right half).
struct Picture {
    std::vector<uint8_t> bytes;
    GrabbedImage image;
    // On a little-endian machine a 0xRRGGBB value is laid down as blue, green, red and a zero
    // byte, the BGRX order the converter reads.
    Picture(int width, int height, uint32_t left, uint32_t right)
        : bytes(size_t(width) * size_t(height) * 4)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t colour = x < width / 2 ? left : right;
                std::memcpy(&bytes[(size_t(y) * size_t(width) + size_t(x)) * 4], &colour, 4);
            }
        // The image points into bytes, with rows of width × 4 bytes and no padding.
        image = {bytes.data(), width, height, width * 4};
    }
};

uint16_t sample(const PixelBuffer& buffer, int plane, int x, int y)
{
    const PixelPlane& p = buffer.plane(plane);
    // x counts 16-bit values along the row, so in interleaved chroma x = 0 is Cb and x = 1 is Cr
    // of the first pair.
    return reinterpret_cast<const uint16_t*>(p.data + size_t(y) * size_t(p.bytesPerRow))[x];
}

constexpr uint32_t kBlack = 0x000000, kWhite = 0xffffff, kRed = 0xff0000, kBlue = 0x0000ff, kGrey = 0x808080;

} // namespace

TEST(FrameConverter, yCbCrFormatsHoldVideoRangeTenBitValues)
{
    struct Case {
        const char* name;
        uint32_t left, right;
        bool hdr;
        int y, cb, cr;
    };
    // Video range puts 10-bit luma between 64 and 940 and centres chroma on 512. Red's luma is 64
    // + 0.2126 × 876 ≈ 250, its Cb 512 − 0.1146 × 896 ≈ 409 and its Cr 512 + 0.5 × 896 = 960;
    // grey's luma is 64 + (128/255) × 876 ≈ 504. Blue has Cb 960 and Cr ≈ 471, so the shared
    // chroma of red beside blue is (409 + 960)/2 ≈ 685 and (960 + 471)/2 ≈ 716.
    const Case cases[] = {
        {"white", kWhite, kWhite, false, 940, 512, 512},
        {"black", kBlack, kBlack, false, 64, 512, 512},
        {"grey", kGrey, kGrey, false, 504, 512, 512},
        {"red", kRed, kRed, false, 250, 409, 960},
        {"red beside blue shares one chroma", kRed, kBlue, false, 250, 685, 716},
        {"HDR white at the SDR reference level", kWhite, kWhite, true, 573, 512, 512},
        {"HDR black", kBlack, kBlack, true, 64, 512, 512},
    };
    for (const PixelFormat format : {PixelFormat::x420, PixelFormat::x422}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == PixelFormat::x420 ? " x420" : " x422"));
            const Picture picture(2, 2, c.left, c.right);
            PixelBuffer buffer(format, 2, 2);
            FrameConverter converter(format, c.hdr, 1);
            converter.convert(picture.image, buffer);
            // The 10-bit value sits in the top bits of each 16-bit sample, hence the shift by 6
            // and, below, the check that the low 6 bits are zero.
            EXPECT_EQ(sample(buffer, 0, 0, 0), c.y << 6);
            EXPECT_EQ(sample(buffer, 0, 0, 1), c.y << 6);
            // x420 has one chroma row for the two luma rows, x422 one for each.
            for (int row = 0; row < (format == PixelFormat::x420 ? 1 : 2); ++row) {
                EXPECT_NEAR(sample(buffer, 1, 0, row) >> 6, c.cb, 1);
                EXPECT_NEAR(sample(buffer, 1, 1, row) >> 6, c.cr, 1);
                EXPECT_EQ(sample(buffer, 1, 0, row) & 0x3f, 0);
            }
        }
    }
}

TEST(FrameConverter, halfFloatFormatHoldsTheNonLinearValues)
{
    struct Case {
        const char* name;
        uint32_t colour;
        bool hdr;
        uint16_t red, green, blue;
    };
    // In half-float 0x3c00 is 1.0, and 0x3804 is 0.5 + 4 × 2⁻¹¹ ≈ 0.502, the 128/255 of grey.
    const Case cases[] = {
        {"white", kWhite, false, 0x3c00, 0x3c00, 0x3c00},
        {"grey", kGrey, false, 0x3804, 0x3804, 0x3804},
        {"blue", kBlue, false, 0, 0, 0x3c00},
        {"HDR white", kWhite, true, 0x38a5, 0x38a5, 0x38a5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture(2, 2, c.colour, c.colour);
        PixelBuffer buffer(PixelFormat::RGhA, 2, 2);
        FrameConverter(PixelFormat::RGhA, c.hdr, 1).convert(picture.image, buffer);
        const auto* pixel = reinterpret_cast<const uint16_t*>(buffer.plane(0).data);
        EXPECT_NEAR(pixel[0], c.red, 1);
        EXPECT_NEAR(pixel[1], c.green, 1);
        EXPECT_NEAR(pixel[2], c.blue, 1);
        EXPECT_EQ(pixel[3], 0x3c00); // opaque
    }
}

TEST(FrameConverter, scalingKeepsTheAspectRatioOnBlackAndTagsTheColourSpace)
{
    // 4 × 2 into 8 × 8: keeping 2:1 gives 8 × 4, centred on rows 2 to 5 with black rows above and
    // below.
    const Picture picture(4, 2, kRed, kRed);
    PixelBuffer buffer(PixelFormat::BGRA, 8, 8);
    FrameConverter converter(PixelFormat::BGRA, true, 1);
    converter.convert(picture.image, buffer);
    converter.attachColorSpace(buffer);
    auto pixel = [&](int x, int y) {
        uint32_t value;
        // Read as a little-endian word, opaque red BGRA bytes give 0xffff0000 and opaque black
        // 0xff000000.
        std::memcpy(&value, buffer.plane(0).data + y * buffer.plane(0).bytesPerRow + x * 4, 4);
        return value;
    };
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(pixel(4, y), (y >= 2 && y < 6) ? 0xffff0000u : 0xff000000u) << "row " << y;
    // BGRA stays SDR even when HDR is asked for.
    EXPECT_EQ(buffer.colorPrimaries, "ITU_R_709_2");

    PixelBuffer hdr(PixelFormat::x420, 4, 2);
    FrameConverter hdrConverter(PixelFormat::x420, true, 1);
    hdrConverter.convert(picture.image, hdr);
    hdrConverter.attachColorSpace(hdr);
    EXPECT_EQ(hdr.colorPrimaries, "ITU_R_2020");
    EXPECT_EQ(hdr.transferFunction, "SMPTE_ST_2084_PQ");
    EXPECT_EQ(hdr.yCbCrMatrix, "ITU_R_2020");
}

TEST(FrameConverter, bandsOnSeveralThreadsGiveTheSameFrameAsOne)
{
    const int width = 640, height = 482; // odd number of chroma rows per band
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    // A varied byte pattern, so any band boundary that comes out differently shows in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37 + i / 4096);
    const GrabbedImage image{bytes.data(), width, height, width * 4};
    PixelBuffer single(PixelFormat::x420, width, height), parallel(PixelFormat::x420, width, height);
    FrameConverter(PixelFormat::x420, false, 1).convert(image, single);
    FrameConverter(PixelFormat::x420, false, 4).convert(image, parallel);
    // Row by row over the luma and the interleaved chroma plane, comparing only each row's
    // samples, 2 bytes per luma value and 4 per Cb-Cr pair, so row padding is left out.
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < single.plane(plane).height; ++y)
            ASSERT_EQ(std::memcmp(single.plane(plane).data + y * single.plane(plane).bytesPerRow,
                                  parallel.plane(plane).data + y * parallel.plane(plane).bytesPerRow,
                                  size_t(single.plane(plane).width) * (plane ? 4 : 2)),
                      0)
                << "plane " << plane << " row " << y;
}

TEST(FrameConverter, largeReductionsAverageBlocksInPlace)
{
    // A 1920 × 1080 picture in four quadrant colours with a one-pixel white grid every 6 pixels,
    // reduced to 320 × 200: the 16:9 picture fills 320 × 180 from row 10, each quadrant keeps
    // its colour where it belongs, and the grid lines, being 1 pixel of every 6 × 6 block in
    // each direction, blend in evenly instead of aliasing into stripes.
    const int width = 1920, height = 1080;
    const uint32_t quadrants[4] = {kRed, 0x00ff00, kBlue, kBlack};
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Index 0 is red top left, 1 green top right, 2 blue bottom left and 3 black bottom
            // right.
            const uint32_t colour = (x % 6 == 0 || y % 6 == 0) ? kWhite : quadrants[(y >= height / 2) * 2 + (x >= width / 2)];
            std::memcpy(&bytes[(size_t(y) * width + size_t(x)) * 4], &colour, 4);
        }
    const GrabbedImage image{bytes.data(), width, height, width * 4};
    PixelBuffer buffer(PixelFormat::BGRA, 320, 200);
    // 1920/320 = 6 and 1080/6 = 180, so each output pixel takes one 6 × 6 block of the picture.
    FrameConverter(PixelFormat::BGRA, false, 1).convert(image, buffer);
    auto channels = [&](int x, int y) {
        const uint8_t* p = buffer.plane(0).data + y * buffer.plane(0).bytesPerRow + x * 4;
        return std::array<int, 4>{p[2], p[1], p[0], p[3]};
    };
    // The grid covers 11 of the 36 pixels of a block: 255 · 11/36 ≈ 78 in the quadrant's zero channels.
    const int grid = 78, full = 255;
    struct Case {
        const char* name;
        int x, y;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {"top left red", 40, 40, {full, grid, grid, 255}},
        {"top right green", 280, 40, {grid, full, grid, 255}},
        {"bottom left blue", 40, 170, {grid, grid, full, 255}},
        {"bottom right black", 280, 170, {grid, grid, grid, 255}},
        {"bar above", 100, 9, {0, 0, 0, 255}},
        {"bar below", 100, 190, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<int, 4> got = channels(c.x, c.y);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[size_t(i)], c.rgba[size_t(i)], 1) << "channel " << i;
    }
    // Every block holds the same share of grid, so no column stands out.
    for (int x = 1; x < 159; ++x)
        EXPECT_NEAR(channels(x, 50)[1], grid, 1) << "column " << x;

    // An edge inside a block is averaged by area: 1002 columns, the left 501 white, reduce 4:1;
    // the block of columns 500–503 is one quarter white, and the last block takes the 2 left over.
    const Picture halves(1002, 8, kWhite, kBlack);
    PixelBuffer small(PixelFormat::BGRA, 250, 2);
    FrameConverter(PixelFormat::BGRA, false, 1).convert(halves.image, small);
    auto red = [&](int x) { return int(small.plane(0).data[x * 4 + 2]); };
    EXPECT_EQ(red(0), 255);
    EXPECT_EQ(red(124), 255);
    // 255/4 = 63.75 rounds to 64 at block 125, while block 124 (columns 496–499) is all white and
    // block 126 all black.
    EXPECT_EQ(red(125), 64);
    EXPECT_EQ(red(126), 0);
    // The last block spans columns 996–1001, six black columns.
    EXPECT_EQ(red(249), 0);
}
