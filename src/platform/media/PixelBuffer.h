#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ravelt {

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8)
           | uint32_t(uint8_t(d));
}

// Pixel formats by their four-character codes.
enum class PixelFormat : uint32_t {
    BGRA = fourCC('B', 'G', 'R', 'A'), // 32-bit B, G, R, A bytes
    x420 = fourCC('x', '4', '2', '0'), // 10-bit 4:2:0 bi-planar, video range: 16-bit Y plane and
                                       // interleaved CbCr plane, value in the high 10 bits
    x422 = fourCC('x', '4', '2', '2'), // as x420 with chroma at full height (4:2:2)
    RGhA = fourCC('R', 'G', 'h', 'A'), // 64-bit R, G, B, A half floats
};

QString fourCCText(uint32_t code); // "BGRA"
std::optional<PixelFormat> pixelFormatFromCode(uint32_t code);

struct PixelPlane {
    uint8_t* data = nullptr;
    int bytesPerRow = 0;
    int width = 0; // in samples of this plane (pairs for the CbCr plane)
    int height = 0;
};

// One image in memory with its colour attachments. Attachments are texts such as
// "ITU_R_709_2", "ITU_R_2020", "SMPTE_ST_2084_PQ"; absent unless someone sets them.
class PixelBuffer {
public:
    PixelBuffer(PixelFormat format, int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    PixelFormat format() const { return m_format; }
    uint32_t formatCode() const { return static_cast<uint32_t>(m_format); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int planeCount() const { return m_planeCount; }
    const PixelPlane& plane(int index) const { return m_planes[size_t(index)]; }

    std::optional<QString> colorPrimaries;
    std::optional<QString> transferFunction;
    std::optional<QString> yCbCrMatrix;
    // The colour space: absent means the buffer has none; an empty name means it is unnamed.
    std::optional<QString> colorSpaceName;

    void clearAttachments();

private:
    PixelFormat m_format;
    int m_width;
    int m_height;
    int m_planeCount = 0;
    std::array<PixelPlane, 2> m_planes{};
    uint8_t* m_memory = nullptr;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Reuses buffers of one format and size, so that a running capture allocates nothing per frame.
// A buffer is free again once nobody but the pool holds it. acquire() gives nothing when all
// buffers are in use and the pool is at its maximum, so a stalled consumer drops frames instead
// of growing memory. Large buffers lower the maximum: a pool holds about 36 MiB (four 1080p
// BGRA images), but at least three buffers, one being filled, one on its way and one being
// read, whatever their size.
class PixelBufferPool {
public:
    PixelBufferPool(PixelFormat format, int width, int height, int maximumCount = 8);

    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    PixelBufferRef acquire();
    int allocatedCount() const;

private:
    PixelFormat m_format;
    int m_width;
    int m_height;
    int m_maximumCount;
    mutable std::mutex m_mutex;
    std::vector<PixelBufferRef> m_buffers;
};

} // namespace ravelt
