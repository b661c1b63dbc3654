/*
 * Fills a PixelBufferPool until acquire returns null, for several formats and sizes, to check that
 * large images cap the pool below its maximum and that a buffer nobody holds can be acquired
 * again.
 */
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>
#include <vector>

using namespace ravelt;

TEST(PixelBufferPoolTest, LargeImagesLowerHowManyBuffersAPoolHolds)
{
    struct Case {
        PixelFormat format;
        int width, height, maximum, held;
    };
    // Each case gives the pool's maximum and how many buffers it should hand out; at 1920x1080 the
    // 16-bit-per-channel RGhA expects 3 where BGRA expects 4.
    const Case cases[] = {
        {PixelFormat::BGRA, 640, 360, 6, 6},
        {PixelFormat::BGRA, 1920, 1080, 6, 4},
        {PixelFormat::BGRA, 3840, 2160, 6, 3},
        {PixelFormat::RGhA, 1920, 1080, 6, 3},
        {PixelFormat::BGRA, 1920, 1080, 2, 2},
    };
    for (const Case& c : cases) {
        PixelBufferPool pool(c.format, c.width, c.height, c.maximum);
        std::vector<PixelBufferRef> inUse;
        while (PixelBufferRef buffer = pool.acquire())
            inUse.push_back(buffer);
        EXPECT_EQ(int(inUse.size()), c.held) << c.width << "x" << c.height;
        // Dropping the test's reference to the last buffer should let acquire succeed once more.
        inUse.pop_back();
        EXPECT_NE(pool.acquire(), nullptr) << "a buffer nobody holds is free again";
    }
}
