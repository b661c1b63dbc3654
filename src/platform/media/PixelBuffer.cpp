/*
 * Lays out each pixel buffer as a single aligned allocation split into one or two planes whose
 * rows are padded to 64 bytes. The pool hands out a buffer again once only the pool holds it, and
 * allocates new ones up to a count bounded by memory. The file also converts four-character codes
 * to text and to a known format.
 */
#include "platform/media/PixelBuffer.h"

#include "platform/media/PictureSize.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ravelt {

namespace {

constexpr int kAlignment = 64;

// Rounds up to a multiple of 64: 7680 (1920 BGRA pixels) stays, 100 becomes 128.
int alignUp(int value)
{
    return (value + kAlignment - 1) / kAlignment * kAlignment;
}

} // namespace

QString fourCCText(uint32_t code)
{
    QString text;
    // Most significant byte first, so the code of 'B','G','R','A' reads back as "BGRA".
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char((code >> shift) & 0xff)));
    return text;
}

std::optional<PixelFormat> pixelFormatFromCode(uint32_t code)
{
    for (PixelFormat f : {PixelFormat::BGRA, PixelFormat::x420, PixelFormat::x422, PixelFormat::RGhA})
        if (static_cast<uint32_t>(f) == code)
            return f;
    return std::nullopt;
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height)
    : m_format(format)
    , m_width(width)
    , m_height(height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("pixel buffer size must be positive");
    if (width > kMaximumPictureSide || height > kMaximumPictureSide)
        throw std::invalid_argument("pixel buffer larger than the largest picture");
    switch (format) {
    case PixelFormat::BGRA:
        m_planeCount = 1;
        m_planes[0] = {nullptr, alignUp(width * 4), width, height};
        break;
    case PixelFormat::RGhA:
        m_planeCount = 1;
        m_planes[0] = {nullptr, alignUp(width * 8), width, height};
        break;
    case PixelFormat::x420:
    case PixelFormat::x422: {
        m_planeCount = 2;
        // Odd widths round up, so 1921 gives 961 CbCr pairs of 4 bytes each; only x420 also halves
        // the height.
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = format == PixelFormat::x420 ? (height + 1) / 2 : height;
        m_planes[0] = {nullptr, alignUp(width * 2), width, height};
        m_planes[1] = {nullptr, alignUp(chromaWidth * 4), chromaWidth, chromaHeight};
        break;
    }
    }
    // Every row length is a multiple of 64, so the total is too, as aligned_alloc requires, and
    // each plane starts aligned.
    size_t total = 0;
    for (int i = 0; i < m_planeCount; ++i)
        total += size_t(m_planes[size_t(i)].bytesPerRow) * size_t(m_planes[size_t(i)].height);
    m_memory = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, total));
    if (!m_memory)
        throw std::bad_alloc();
    uint8_t* cursor = m_memory;
    for (int i = 0; i < m_planeCount; ++i) {
        m_planes[size_t(i)].data = cursor;
        cursor += size_t(m_planes[size_t(i)].bytesPerRow) * size_t(m_planes[size_t(i)].height);
    }
}

PixelBuffer::~PixelBuffer()
{
    // Matches aligned_alloc; the planes point into this one block.
    std::free(m_memory);
}

void PixelBuffer::clearAttachments()
{
    colorPrimaries.reset();
    transferFunction.reset();
    yCbCrMatrix.reset();
    colorSpaceName.reset();
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, int maximumCount)
    : m_format(format)
    , m_width(width)
    , m_height(height)
{
    // 1080p BGRA (8,294,400 bytes) allows 4 buffers; a 4K RGhA image divides to 0 and is raised to
    // 3; maximumCount still caps either.
    constexpr double kPoolBytes = 36 << 20;
    constexpr int kFewestBuffers = 3;
    const double bytes = double(width) * double(height) * (format == PixelFormat::RGhA ? 8 : 4);
    m_maximumCount = std::min(maximumCount, std::max(kFewestBuffers, int(kPoolBytes / std::max(1.0, bytes))));
}

PixelBufferRef PixelBufferPool::acquire()
{
    std::lock_guard guard(m_mutex);
    for (const PixelBufferRef& buffer : m_buffers) {
        // Only the pool holds it, so no other thread can take a new reference meanwhile.
        if (buffer.use_count() == 1) {
            // Attachments from the buffer's last use must not leak into the next frame.
            buffer->clearAttachments();
            return buffer;
        }
    }
    if (int(m_buffers.size()) >= m_maximumCount)
        return nullptr;
    // Buffers are never removed, so allocatedCount only grows, up to the maximum.
    m_buffers.push_back(std::make_shared<PixelBuffer>(m_format, m_width, m_height));
    return m_buffers.back();
}

int PixelBufferPool::allocatedCount() const
{
    std::lock_guard guard(m_mutex);
    return int(m_buffers.size());
}

} // namespace ravelt
