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

std::vector<Box> parseBoxes(const uint8_t* data, size_t size)
{
    std::vector<Box> boxes;
    Reader reader(data, size);
    while (!reader.atEnd()) {
        const size_t start = reader.position();
        uint64_t boxSize = reader.u32();
        const uint32_t type = reader.u32();
        if (boxSize == 1)
            boxSize = reader.read(8);
        else if (boxSize == 0)
            boxSize = size - start;
        const size_t header = reader.position() - start;
        if (boxSize < header || boxSize > size - start)
            throw FormatError{"a box of the movie index is cut short"};
        Box box;
        box.type = type;
        box.container = isRewrittenContainer(type);
        if (box.container)
            box.children = parseBoxes(data + start + header, boxSize - header);
        else
            box.payload.assign(data + start + header, data + start + boxSize);
        boxes.push_back(std::move(box));
        reader.skip(boxSize - header);
    }
    return boxes;
}

void serialize(const Box& box, Writer& out, const std::function<void(const Box&, size_t)>& placed)
{
    const size_t start = out.open(box.type);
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
