/*
 * Generates repeatable test media. SyntheticVideo fills a new PixelBuffer for each frame index
 * with gradients moved by the index, plus grain drawn from its own seeded sequence, in BGRA, RGhA
 * or 10-bit x420/x422 planes. frame wraps such an image as a complete video sample. toneBuffer
 * writes a 440 Hz sine whose phase follows from its start time, so the same seed and call order
 * give the same media.
 */
#include "SyntheticMedia.h"

#include <cmath>
#include <cstring>

namespace ravelt::test {

namespace {

uint16_t floatToHalf(float value)
{
    // Enough for 0…1: normal numbers only, flushed to zero below the normal range.
    if (value <= 0.f)
        return 0;
    int exponent = 0;
    const float mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    // frexp's mantissa lies in [0.5, 1), so the half's significand is 2*mantissa and its exponent
    // is one less, plus the bias 15; 0.5 gives exponent 0, biased 14, bits 0, so 0x3800.
    const int biased = exponent - 1 + 15;
    if (biased <= 0)
        return 0;
    const int bits = int(std::lround((mantissa * 2.f - 1.f) * 1024.f));
    // Adding rather than OR-ing lets a significand that rounds up to 1024 carry into the exponent,
    // giving the next power of two.
    return uint16_t((biased << 10) + bits);
}

} // namespace

SyntheticVideo::SyntheticVideo(PixelFormat format, int width, int height, uint32_t seed, int noise)
    : m_format(format)
    , m_width(width)
    , m_height(height)
    , m_state(seed)
    , m_noise(uint32_t(noise))
{
}

uint32_t SyntheticVideo::nextRandom()
{
    // A linear congruential step modulo 2^32; its low bits repeat quickly, so only the top 24 bits
    // are returned.
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
}

PixelBufferRef SyntheticVideo::image(int index)
{
    auto image = std::make_shared<PixelBuffer>(m_format, m_width, m_height);
    // Moves every gradient 4 steps per frame, so consecutive frames differ by motion and not only
    // by grain.
    const int shift = index * 4;
    switch (m_format) {
    case PixelFormat::BGRA:
        for (int y = 0; y < m_height; ++y) {
            uint8_t* row = image->plane(0).data + size_t(y) * size_t(image->plane(0).bytesPerRow);
            for (int x = 0; x < m_width; ++x) {
                // Grain in 0…m_noise added to each channel, and the uint8_t casts wrap: x 90 at
                // index 0 with noise 20 gives 290, stored as 34.
                const uint8_t noise = uint8_t(nextRandom() % (m_noise + 1));
                row[4 * x + 0] = uint8_t((x + shift) * 3 + noise);
                row[4 * x + 1] = uint8_t((y + shift) * 2 + noise);
                row[4 * x + 2] = uint8_t((x + y) + noise);
                row[4 * x + 3] = uint8_t(expectedAlpha8(x, m_width));
            }
        }
        break;
    case PixelFormat::RGhA:
        for (int y = 0; y < m_height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(image->plane(0).data + size_t(y) * size_t(image->plane(0).bytesPerRow));
            for (int x = 0; x < m_width; ++x) {
                // Grain scaled to 0…1; fmod wraps ramp plus grain back into [0, 1), the range
                // floatToHalf handles.
                const float noise = float(nextRandom() % (m_noise + 1)) / 255.f;
                row[4 * x + 0] = floatToHalf(std::fmod(float(x + shift) / float(m_width) + noise, 1.f));
                row[4 * x + 1] = floatToHalf(std::fmod(float(y + shift) / float(m_height) + noise, 1.f));
                row[4 * x + 2] = floatToHalf(0.5f * noise + 0.25f);
                row[4 * x + 3] = floatToHalf(float(expectedAlpha8(x, m_width)) / 255.f);
            }
        }
        break;
    case PixelFormat::x420:
    case PixelFormat::x422:
        for (int p = 0; p < image->planeCount(); ++p) {
            const PixelPlane& plane = image->plane(p);
            const int samplesPerRow = p == 0 ? plane.width : plane.width * 2;
            for (int y = 0; y < plane.height; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(plane.data + size_t(y) * size_t(plane.bytesPerRow));
                for (int x = 0; x < samplesPerRow; ++x) {
                    // Video range, 10 bits in the high bits of each 16-bit sample.
                    const int value = 64 + ((x + y + shift) * 5 + int(nextRandom() % (2 * m_noise + 1))) % 876;
                    // The % 876 keeps values in 64…939; shifting by 6 puts those 10 bits at the
                    // top of the sample, so 64 becomes 4096.
                    row[x] = uint16_t(value << 6);
                }
            }
        }
        break;
    }
    return image;
}

SampleBuffer SyntheticVideo::frame(int index, double seconds, int frameRate)
{
    return SampleBuffer::video(image(index), MediaTime::fromSeconds(seconds), MediaTime(1, frameRate),
                               SampleBuffer::statusAttachments(FrameStatus::Complete));
}

SampleBuffer toneBuffer(const AudioFormat& format, int frameCount, double seconds)
{
    QByteArray data(frameCount * format.bytesPerFrame(), Qt::Uninitialized);
    // The phase counts frames from time zero: at 48000 Hz a buffer at 0.5 s starts at frame 24000,
    // so buffers cut anywhere join without a jump.
    const double start = seconds * format.sampleRate;
    for (int i = 0; i < frameCount; ++i) {
        const float value = 0.25f * float(std::sin(2 * M_PI * 440.0 * (start + i) / format.sampleRate));
        for (int c = 0; c < format.channelCount; ++c) {
            // Interleaved: frame i, channel c is sample i*channelCount+c, so in stereo frame 3,
            // channel 1 is sample 7.
            char* sample = data.data() + (size_t(i) * format.channelCount + c) * format.bytesPerSample();
            if (format.sampleFormat == AudioSampleFormat::Float32) {
                std::memcpy(sample, &value, sizeof value);
            } else {
                // Any other format gets 16-bit integers; the 0.25 amplitude peaks at 8191.
                const int16_t integer = int16_t(value * 32767);
                std::memcpy(sample, &integer, sizeof integer);
            }
        }
    }
    return SampleBuffer::audio(format, data, MediaTime::fromSeconds(seconds));
}

} // namespace ravelt::test
