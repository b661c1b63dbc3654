#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace ravelt::movieboxes {

// The boxes of a movie file's indexes, read and written in memory: what the finalizer and the
// fragmented index written while recording share.

using Bytes = std::vector<uint8_t>;

// tfhd flags.
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kSampleDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;

// trun flags.
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kSampleCompositionOffsetPresent = 0x000800;

struct FormatError {
    const char* what;
};

constexpr uint32_t fourCC(const char* text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8
           | uint32_t(uint8_t(text[3]));
}

// Reads big-endian fields of a box payload, failing on a box cut short.
class Reader {
public:
    Reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    uint64_t read(int bytes)
    {
        if (size_t(bytes) > m_size - m_position)
            throw FormatError{"a box of the movie index is cut short"};
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | m_data[m_position++];
        return value;
    }
    uint32_t u32() { return uint32_t(read(4)); }
    void skip(size_t bytes) { m_position = std::min(m_size, m_position + bytes); }
    size_t position() const { return m_position; }
    bool atEnd() const { return m_position >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

class Writer {
public:
    void put(uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            m_bytes.push_back(uint8_t(value >> (8 * i)));
    }
    void u8(uint8_t value) { put(value, 1); }
    void u16(uint16_t value) { put(value, 2); }
    void u32(uint32_t value) { put(value, 4); }
    void u64(uint64_t value) { put(value, 8); }
    void append(const uint8_t* data, size_t size) { m_bytes.insert(m_bytes.end(), data, data + size); }
    void append(const Bytes& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    size_t size() const { return m_bytes.size(); }
    Bytes take() { return std::move(m_bytes); }
    // Starts a box; end it with close(), which fills in its size.
    size_t open(uint32_t type)
    {
        const size_t start = m_bytes.size();
        u32(0);
        u32(type);
        return start;
    }
    size_t openFull(uint32_t type, uint8_t version, uint32_t flags)
    {
        const size_t start = open(type);
        u32(uint32_t(version) << 24 | flags);
        return start;
    }
    void close(size_t start)
    {
        const uint64_t size = m_bytes.size() - start;
        if (size > std::numeric_limits<uint32_t>::max())
            throw FormatError{"the movie index is too large"};
        for (int i = 0; i < 4; ++i)
            m_bytes[start + i] = uint8_t(size >> (8 * (3 - i)));
    }

private:
    Bytes m_bytes;
};

// A box of the index kept in memory: its payload, or its children for the containers that
// are rewritten.
struct Box {
    uint32_t type = 0;
    Bytes payload;
    std::vector<Box> children;
    bool container = false;

    const Box* child(uint32_t childType) const
    {
        for (const Box& box : children)
            if (box.type == childType)
                return &box;
        return nullptr;
    }
    Box* child(uint32_t childType) { return const_cast<Box*>(std::as_const(*this).child(childType)); }
};

// A box's size, type and header length, read where `reader` stands; `available` bytes are
// there from the box's start, to which a size of 0 runs. Throws `cutShort` for a size that
// the header or `available` cannot hold.
struct BoxHeader {
    uint64_t size = 0;
    uint32_t type = 0;
    size_t length = 0;
};
BoxHeader readBoxHeader(Reader& reader, uint64_t available, const char* cutShort);

// The boxes in `data`, containers of the index parsed into their children. Throws FormatError.
std::vector<Box> parseBoxes(const uint8_t* data, size_t size);
// `placed`, where given, learns where each box begins in `out`, the box before its children.
void serialize(const Box& box, Writer& out, const std::function<void(const Box&, size_t)>& placed = {});

// Reads the version-dependent creation and modification times and returns the offset of the
// field that follows them.
inline size_t afterTimes(const Bytes& payload)
{
    return payload.at(0) == 1 ? 4 + 16 : 4 + 8;
}

inline uint32_t readField(const Bytes& payload, size_t at)
{
    Reader reader(payload.data() + at, payload.size() - at);
    return reader.u32();
}

// An index's next free track ID is one above every track's, as ISO/IEC 14496-12 asks.
void setNextTrackID(Box& moov);

} // namespace ravelt::movieboxes
