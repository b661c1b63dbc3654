#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>

namespace ravelt::test {

// Images with motion and noise, so that encoders have real work and rate control has
// something to spend bits on. 'BGRA' and 'RGhA' carry an alpha gradient from 0 at the left
// edge to full at the right edge.
class SyntheticVideo {
public:
    // noise: the grain's amplitude in 8-bit steps (0 to 255).
    SyntheticVideo(PixelFormat format, int width, int height, uint32_t seed = 1, int noise = 63);

    // A new image for frame `index`.
    PixelBufferRef image(int index);
    // The same, as a complete screen frame at `seconds`.
    SampleBuffer frame(int index, double seconds, int frameRate);

    static int expectedAlpha8(int x, int width) { return width > 1 ? x * 255 / (width - 1) : 255; }

private:
    uint32_t nextRandom();

    PixelFormat m_format;
    int m_width;
    int m_height;
    uint32_t m_state;
    uint32_t m_noise;
};

// A 440 Hz tone as interleaved PCM.
SampleBuffer toneBuffer(const AudioFormat& format, int frameCount, double seconds);

} // namespace ravelt::test
