/*
 * Rewrites the muxer's opening movie index into a completed one, then follows each track's
 * presented span fragment by fragment so that the length fields can be overwritten in place.
 * complete() comes first: it reads the time scales, edits and default durations into m_tracks,
 * edits and reserializes the index between free boxes, and records in m_fields where each length
 * field landed in the file. addFragment() then widens each known track's span from every moof.
 * lengths() turns those spans into values in m_fields' order, and encodeLength() turns each value
 * into bytes.
 */
#include "platform/media/FragmentedMovieIndex.h"

#include "platform/media/MovieBoxes.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace ravelt {

using namespace movieboxes;

namespace {

// The unit that a disk writes whole.
constexpr uint64_t kSectorSize = 512;

// The muxer's index of a fragmented movie lists the durations of uncompressed sound's first
// fragment, whose samples it does not index, and readers add them to the fragments' own: a
// track whose sample table has no chunk lists no sample times either.
void listNoSampleTimes(Box& trak)
{
    // Any box missing along this chain leaves the track untouched.
    Box* mdia = trak.child(fourCC("mdia"));
    Box* minf = mdia ? mdia->child(fourCC("minf")) : nullptr;
    Box* stbl = minf ? minf->child(fourCC("stbl")) : nullptr;
    Box* stts = stbl ? stbl->child(fourCC("stts")) : nullptr;
    const Box* stco = stbl ? stbl->child(fourCC("stco")) : nullptr;
    // The chunk offset table's entry count follows its version and flags. A nonzero count means
    // the samples are indexed, so their times stay.
    if (!stts || !stco || readField(stco->payload, 4) != 0)
        return;
    // Version, flags and an entry count of zero: an empty time-to-sample table.
    stts->payload.assign(8, 0);
}

// The loop counts the 8-byte box header within `size`, so size 11 gives the header and 3 zero
// bytes. Callers pass 0 or at least 8.
void writeFree(Writer& out, size_t size)
{
    // A placement with no gap before the index adds no box at all.
    if (size == 0)
        return;
    const size_t start = out.open(fourCC("free"));
    for (size_t i = 8; i < size; ++i)
        out.u8(0);
    out.close(start);
}

} // namespace

std::vector<uint8_t> FragmentedMovieIndex::complete(const uint8_t* header, size_t size, uint64_t offset)
{
    try {
        // Any parse error throws, and the catch below falls back to the header as written.
        std::vector<Box> boxes = parseBoxes(header, size);
        const auto moov =
            std::find_if(boxes.begin(), boxes.end(), [](const Box& box) { return box.type == fourCC("moov"); });
        if (moov == boxes.end())
            throw FormatError{"no movie index"};
        readTracks(*moov);
        setNextTrackID(*moov);
        for (Box& trak : moov->children)
            if (trak.type == fourCC("trak"))
                listNoSampleTimes(trak);
        // The header goes first in mvex. Its 12 zero bytes are the version, the flags and a 64-bit
        // length that lengths() fills in later.
        if (Box* mvex = moov->child(fourCC("mvex"))) {
            // Version 1: a 64-bit length, which no recording outlasts.
            Box mehd{fourCC("mehd"), Bytes(12, 0), {}, false};
            mehd.payload[0] = 1;
            mvex->children.insert(mvex->children.begin(), std::move(mehd));
        }

        // Writing the parts separately gives the index's size before the gap in front of it is
        // chosen.
        Writer before, index, after;
        for (auto box = boxes.begin(); box != moov; ++box)
            serialize(*box, before);
        // The length fields, from the index's start.
        std::vector<Field> fields;
        // Holds the ID from the last track header visited, so a media header is tagged with the
        // track whose header precedes it in the walk.
        uint32_t track = 0;
        // The callback gets each box and its start within the index. The 8 skips the box's size
        // and type, and version 1 marks 64-bit times and lengths.
        serialize(*moov, index, [&](const Box& box, size_t start) {
            const auto field = [&](size_t at, Measure measure) {
                fields.push_back({{start + 8 + at, box.payload.at(0) == 1 ? 8 : 4}, measure, track});
            };
            if (box.type == fourCC("mvhd"))
                field(afterTimes(box.payload) + 4, Measure::Movie); // past the time scale
            else if (box.type == fourCC("mehd"))
                field(4, Measure::Movie);
            else if (box.type == fourCC("tkhd")) {
                // The track ID follows the creation and modification times.
                track = readField(box.payload, afterTimes(box.payload));
                field(afterTimes(box.payload) + 8, Measure::Track); // past the track ID and reserved bytes
            } else if (box.type == fourCC("mdhd"))
                field(afterTimes(box.payload) + 4, Measure::Media); // past the time scale
        });
        for (auto box = moov + 1; box != boxes.end(); ++box)
            serialize(*box, after);

        // Free space before the index, and the rest after it: as much before as keeps most
        // fields within a sector.
        const size_t used = before.size() + index.size() + after.size();
        // The index cannot grow past the kRoom bytes reserved before it.
        if (used > size + kRoom)
            throw FormatError{"no room for the index"};
        const size_t spare = size + kRoom - used;
        // Converts a field to its absolute file position. It fits when its offset within the
        // sector plus its width is at most 512: at 508, 4 bytes fit and 8 do not.
        const auto withinSector = [&](size_t ahead, const Field& field) {
            const uint64_t at = offset + before.size() + ahead + field.place.offset;
            return at % kSectorSize + uint64_t(field.place.bytes) <= kSectorSize;
        };
        std::optional<size_t> best;
        long bestKept = -1;
        // A gap before the index is either absent or a free box of at least 8 bytes.
        for (const size_t ahead : {0, 8, 9, 10, 11, 12, 13, 14, 15}) {
            // A gap is skipped if it exceeds the spare bytes or leaves 1 to 7 bytes after, too few
            // for a free box. With 13 spare, only 0 and 13 remain.
            if (ahead > spare || (spare - ahead > 0 && spare - ahead < 8))
                continue;
            const long kept = std::count_if(fields.begin(), fields.end(),
                                            [&](const Field& field) { return withinSector(ahead, field); });
            // The strict comparison keeps the smallest gap among ties.
            if (kept > bestKept) {
                best = ahead;
                bestKept = kept;
            }
        }
        if (!best)
            throw FormatError{"no room for the index"};
        const size_t ahead = *best;
        m_fields.clear();
        // A field that no gap keeps within a sector is dropped, leaving the muxer's value. The
        // others get absolute offsets.
        for (Field field : fields) {
            if (!withinSector(ahead, field))
                continue;
            field.place.offset += offset + before.size() + ahead;
            m_fields.push_back(field);
        }
        Writer out;
        // The parts sum to used + spare, so exactly size + kRoom bytes go to `offset`.
        out.append(before.take());
        writeFree(out, ahead);
        out.append(index.take());
        out.append(after.take());
        writeFree(out, spare - ahead);
        return out.take();
    } catch (const FormatError&) {
    } catch (const std::exception&) {
    }
    // Not a whole index: kept as it was written.
    Writer out;
    // A kRoom-byte free box, then the header unchanged; no fields are placed here.
    writeFree(out, kRoom);
    out.append(header, size);
    return out.take();
}

void FragmentedMovieIndex::readTracks(const Box& moov)
{
    const Box* mvhd = moov.child(fourCC("mvhd"));
    if (!mvhd)
        throw FormatError{"the movie index has no header"};
    // The movie's time scale follows its creation and modification times.
    m_movieTimescale = readField(mvhd->payload, afterTimes(mvhd->payload));
    for (const Box& trak : moov.children) {
        const Box* tkhd = trak.type == fourCC("trak") ? trak.child(fourCC("tkhd")) : nullptr;
        const Box* mdia = trak.child(fourCC("mdia"));
        const Box* mdhd = mdia ? mdia->child(fourCC("mdhd")) : nullptr;
        if (!tkhd || !mdhd)
            continue;
        // Creates or reuses the entry keyed by track ID, so duplicate IDs share one Track.
        Track& track = m_tracks[readField(tkhd->payload, afterTimes(tkhd->payload))];
        track.timescale = readField(mdhd->payload, afterTimes(mdhd->payload));
        const Box* edts = trak.child(fourCC("edts"));
        const Box* elst = edts ? edts->child(fourCC("elst")) : nullptr;
        if (!elst)
            continue;
        Reader reader(elst->payload.data(), elst->payload.size());
        // In version 1, durations and media times are 64-bit.
        const bool wide = reader.read(1) == 1;
        reader.read(3);
        // Empty edits, with a negative media time, add their duration to emptyBefore. The first
        // edit that shows media sets mediaStart and ends the walk.
        for (uint32_t count = reader.u32(); count > 0; --count) {
            const uint64_t duration = reader.read(wide ? 8 : 4);
            const int64_t mediaTime = wide ? int64_t(reader.read(8)) : int64_t(int32_t(reader.u32()));
            // Skips the media rate.
            reader.u32();
            if (mediaTime >= 0) {
                track.mediaStart = mediaTime;
                break;
            }
            track.emptyBefore += duration;
        }
    }
    // In each trex, the track ID lies at offset 4 and the default sample duration at 12. A trex
    // for an unknown track is ignored.
    if (const Box* mvex = moov.child(fourCC("mvex"))) {
        for (const Box& trex : mvex->children) {
            if (trex.type != fourCC("trex"))
                continue;
            const auto found = m_tracks.find(readField(trex.payload, 4));
            if (found != m_tracks.end())
                found->second.defaultDuration = readField(trex.payload, 12);
        }
    }
}

void FragmentedMovieIndex::addFragment(const uint8_t* fragmentIndex, size_t size)
{
    try {
        for (const Box& moof : parseBoxes(fragmentIndex, size)) {
            if (moof.type != fourCC("moof"))
                continue;
            for (const Box& traf : parseBoxes(moof.payload.data(), moof.payload.size())) {
                if (traf.type != fourCC("traf"))
                    continue;
                Track* track = nullptr;
                // Starts from trex's default for each traf; tfhd may override it.
                uint32_t defaultDuration = 0;
                for (const Box& box : parseBoxes(traf.payload.data(), traf.payload.size())) {
                    Reader reader(box.payload.data(), box.payload.size());
                    const int version = int(reader.read(1));
                    const uint32_t flags = uint32_t(reader.read(3));
                    if (box.type == fourCC("tfhd")) {
                        const auto found = m_tracks.find(reader.u32());
                        track = found == m_tracks.end() ? nullptr : &found->second;
                        // For a track that complete() did not read, the rest of this traf is
                        // skipped.
                        if (!track)
                            break;
                        defaultDuration = track->defaultDuration;
                        // The optional fields are skipped in their fixed order to reach the
                        // default duration.
                        if (flags & kBaseDataOffsetPresent)
                            reader.read(8);
                        if (flags & kSampleDescriptionIndexPresent)
                            reader.u32();
                        if (flags & kDefaultDurationPresent)
                            defaultDuration = reader.u32();
                    } else if (box.type == fourCC("tfdt") && track) {
                        // Without a tfdt, decode time continues from the previous fragment's end.
                        track->nextDecodeTime = int64_t(reader.read(version == 1 ? 8 : 4));
                    } else if (box.type == fourCC("trun") && track) {
                        const uint32_t count = reader.u32();
                        if (flags & kDataOffsetPresent)
                            reader.u32();
                        if (flags & kFirstSampleFlagsPresent)
                            reader.u32();
                        for (uint32_t i = 0; i < count; ++i) {
                            const uint32_t duration = flags & kSampleDurationPresent ? reader.u32() : defaultDuration;
                            if (flags & kSampleSizePresent)
                                reader.u32();
                            if (flags & kSampleFlagsPresent)
                                reader.u32();
                            int64_t compositionOffset = 0;
                            if (flags & kSampleCompositionOffsetPresent) {
                                const uint32_t raw = reader.u32();
                                // Composition offsets are unsigned in version 0 and signed
                                // otherwise.
                                compositionOffset = version != 0 ? int64_t(int32_t(raw)) : int64_t(raw);
                            }
                            // Presentation time is decode time plus composition offset. Decode
                            // 1000, offset 500 and duration 512 give a start of at most 1500 and
                            // an end of at least 2012.
                            const int64_t shown = track->nextDecodeTime + compositionOffset;
                            track->presentedStart = std::min(track->presentedStart.value_or(shown), shown);
                            track->presentedEnd = std::max(track->presentedEnd, shown + duration);
                            track->nextDecodeTime += duration;
                        }
                    }
                }
            }
        }
    } catch (const FormatError&) {
        // What could be read counts; the fragment plays no further than that for readers either.
    }
}

uint64_t FragmentedMovieIndex::Track::mediaLength() const
{
    // Zero until a sample is seen; otherwise the span, never negative.
    return presentedStart ? uint64_t(std::max<int64_t>(0, presentedEnd - *presentedStart)) : 0;
}

uint64_t FragmentedMovieIndex::Track::length(uint32_t movieTimescale) const
{
    // A track without a media header read has no time scale and counts as zero.
    if (timescale == 0)
        return 0;
    // The span from the edit's media start is converted to the movie's scale, rounding up in 128
    // bits. One sample at 48000 becomes 1 at 1000. emptyBefore is already in the movie's scale.
    const auto shown = uint64_t(std::max<int64_t>(0, presentedEnd - mediaStart));
    return emptyBefore
           + uint64_t((static_cast<unsigned __int128>(shown) * movieTimescale + timescale - 1) / timescale);
}

std::vector<FragmentedMovieIndex::LengthField> FragmentedMovieIndex::lengthFields() const
{
    std::vector<LengthField> places;
    for (const Field& field : m_fields)
        places.push_back(field.place);
    return places;
}

std::vector<uint64_t> FragmentedMovieIndex::lengths() const
{
    // The movie lasts as long as its longest track.
    uint64_t movie = 0;
    for (const auto& [id, track] : m_tracks)
        movie = std::max(movie, track.length(m_movieTimescale));
    std::vector<uint64_t> values;
    for (const Field& field : m_fields) {
        const auto track = m_tracks.find(field.track);
        // A field whose track is unknown reads 0.
        values.push_back(field.measure == Measure::Movie ? movie
                         : track == m_tracks.end()     ? 0
                         : field.measure == Measure::Track ? track->second.length(m_movieTimescale)
                                                           : track->second.mediaLength());
    }
    return values;
}

std::vector<uint8_t> FragmentedMovieIndex::encodeLength(uint64_t length, int bytes)
{
    // The check is skipped for 8 bytes, where the shift would be by 64. A 4-byte field given 2^32
    // becomes all ones.
    if (bytes < 8 && length >> (8 * bytes) != 0)
        length = ~uint64_t(0);
    Writer out;
    out.put(length, bytes);
    return out.take();
}

} // namespace ravelt
