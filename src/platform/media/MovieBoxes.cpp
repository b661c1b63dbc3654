/*
 * Reads a movie index's boxes into an in-memory tree, writes the tree back out, and sets the movie
 * header's next track ID. parseBoxes reads each header through readBoxHeader, recurses into the
 * listed container types and copies every other payload whole. serialize writes a box before its
 * children, depth first, and lets Writer::close fill in each size once the box's contents are
 * written. setNextTrackID scans the tkhd boxes of a parsed moov and patches its mvhd in place.
 */
#include "platform/media/MovieBoxes.h"

namespace ravelt::movieboxes {

namespace {

bool isRewrittenContainer(uint32_t type)
{
    for (const char* name : {"moov", "trak", "mdia", "minf", "stbl", "edts", "mvex"})
        if (type == fourCC(name))
            return true;
    return false;
}

} // namespace

BoxHeader readBoxHeader(Reader& reader, uint64_t available, const char* cutShort)
{
    const size_t start = reader.position();
    BoxHeader header;
    header.size = reader.u32();
    header.type = reader.u32();
    // A size of 1 means a 64-bit size follows the type, giving a 16-byte header; a size of 0 means
    // the box runs to the end of `available`.
    if (header.size == 1)
        header.size = reader.read(8);
    else if (header.size == 0)
        header.size = available;
    header.length = reader.position() - start;
    // header.size is at least the header's own length and at most `available`, so the payload size
    // computed from it cannot underflow or run past the buffer.
    if (header.size < header.length || header.size > available)
        throw FormatError{cutShort};
    return header;
}

std::vector<Box> parseBoxes(const uint8_t* data, size_t size)
{
    std::vector<Box> boxes;
    Reader reader(data, size);
    while (!reader.atEnd()) {
        const size_t start = reader.position();
        const BoxHeader header = readBoxHeader(reader, size - start, "a box of the movie index is cut short");
        Box box;
        box.type = header.type;
        box.container = isRewrittenContainer(header.type);
        const uint8_t* payload = data + start + header.length;
        const size_t payloadSize = size_t(header.size) - header.length;
        if (box.container)
            box.children = parseBoxes(payload, payloadSize);
        else
            box.payload.assign(payload, payload + payloadSize);
        boxes.push_back(std::move(box));
        // The header is already consumed, so skipping the payload leaves the reader at the next
        // box's start.
        reader.skip(payloadSize);
    }
    return boxes;
}

void serialize(const Box& box, Writer& out, const std::function<void(const Box&, size_t)>& placed)
{
    const size_t start = out.open(box.type);
    // Called before the children are written, so `start` is the offset of this box's own header.
    if (placed)
        placed(box, start);
    if (box.container)
        for (const Box& child : box.children)
            serialize(child, out, placed);
    else
        out.append(box.payload);
    out.close(start);
}

void setNextTrackID(Box& moov)
{
    Box* mvhd = moov.child(fourCC("mvhd"));
    if (!mvhd)
        throw FormatError{"the movie index has no header"};
    uint32_t highest = 0;
    for (const Box& trak : moov.children)
        if (const Box* tkhd = trak.type == fourCC("trak") ? trak.child(fourCC("tkhd")) : nullptr)
            highest = std::max(highest, readField(tkhd->payload, afterTimes(tkhd->payload)));
    // After the times, the time scale, the duration, the rate, volume and reserved bytes, the
    // matrix and the pre-defined fields.
    const size_t at = afterTimes(mvhd->payload) + 4 + (mvhd->payload.at(0) == 1 ? 8 : 4) + 4 + 2 + 10 + 36 + 24;
    if (mvhd->payload.size() < at + 4)
        throw FormatError{"a movie header is cut short"};
    for (int i = 0; i < 4; ++i)
        mvhd->payload[at + i] = uint8_t((highest + 1) >> (8 * (3 - i)));
}

} // namespace ravelt::movieboxes
