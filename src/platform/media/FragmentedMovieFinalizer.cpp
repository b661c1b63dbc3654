/*
 * Rewrites a fragmented movie file so that its index lists every sample directly. Finalizer scans
 * the top-level boxes once and keeps the parsed moov and the offsets of every moof and of an mfra.
 * readTracks and readFragment gather, for each track, the samples of each trun and the runs of
 * samples that lie back to back in the file. buildIndex copies the moov without its mvex,
 * recomputes the durations and edit lists, and replaces each sample table with newly written
 * boxes. MovieIndexSwitch::apply installs the result, and finalize turns every exception into a
 * returned Error.
 */
#include "platform/media/FragmentedMovieFinalizer.h"

#include "platform/media/FileOperations.h"
#include "platform/media/MovieBoxes.h"
#include "platform/media/MovieIndexSwitch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace ravelt {

namespace {

using namespace movieboxes;

const QString kErrorDomain = QStringLiteral("ravelt.MediaWriter");

// Sample flags of movie fragments.
constexpr uint32_t kNonSyncSample = 0x00010000;

// One sample of a track fragment run, with its absolute file offset and the values from the trun
// or, where the trun gives none, from the tfhd or trex defaults.
struct Sample {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
    // Signed 64-bit, so that both the unsigned offsets of a version-0 trun and the signed ones of
    // later versions fit.
    int64_t compositionOffset = 0;
    uint32_t flags = 0;
};

// Samples that lie back to back in the file from `offset`; sampleCount counts fragment samples,
// not sound frames.
struct Chunk {
    uint64_t offset = 0;
    uint32_t sampleCount = 0;
};

// What is known of one track: header values from the moov, defaults from its trex, then every
// sample of the fragments in file order.
struct Track {
    uint32_t id = 0;
    uint32_t timescale = 0;
    uint32_t handler = 0;
    uint32_t sampleDescriptionIndex = 1;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    std::vector<Sample> samples;
    std::vector<Chunk> chunks;
    // The decode time just after the last sample read; `started` is set once a tfdt or a trun has
    // fixed it.
    int64_t nextDecodeTime = 0;
    bool started = false;
    bool isAAC = false;
    // Uncompressed sound: the bytes of one audio frame, each frame a sample of its own in the
    // plain index as QuickTime readers expect, where a fragment's samples are whole packets.
    uint32_t soundFrameBytes = 0;
};

// Sets the duration field of an mvhd, tkhd or mdhd payload, which follows the times and
// `between` bytes; a value that does not fit 32 bits turns the box into its 64-bit version.
void setDuration(Bytes& payload, size_t between, uint64_t duration)
{
    // The duration sits at the offset afterTimes returns plus `between`, which the callers pass as
    // 4 for mvhd and mdhd (past the time scale) and 8 for tkhd (past the track id and reserved
    // word).
    const size_t durationAt = afterTimes(payload) + between;
    if (payload.size() < durationAt + 4)
        throw FormatError{"a movie header is cut short"};
    // Only a version-0 box with a too-large duration is rebuilt. The version byte becomes 1 with
    // the 24 flag bits kept, and both 32-bit times are widened to 64 bits. The `between` bytes are
    // copied, the old duration is skipped and the new one written in 64 bits, then the tail is
    // appended. The payload grows by 12 bytes, so a 24-byte mdhd becomes 36.
    if (payload[0] == 0 && duration > std::numeric_limits<uint32_t>::max()) {
        Bytes wide;
        Writer out;
        out.u32(1u << 24 | (uint32_t(payload[1]) << 16 | uint32_t(payload[2]) << 8 | payload[3]));
        Reader in(payload.data() + 4, payload.size() - 4);
        out.u64(in.u32());
        out.u64(in.u32());
        for (size_t i = 0; i < between; ++i)
            out.u8(uint8_t(in.read(1)));
        in.u32();
        out.u64(duration);
        out.append(payload.data() + 4 + in.position(), payload.size() - 4 - in.position());
        payload = out.take();
        return;
    }
    // Otherwise the duration is written in place, big-endian: 8 bytes in a version-1 box, else 4,
    // so 0x12345 in version 0 becomes 00 01 23 45.
    const int bytes = payload[0] == 1 ? 8 : 4;
    for (int i = 0; i < bytes; ++i)
        payload.at(durationAt + i) = uint8_t(duration >> (8 * (bytes - 1 - i)));
}

// Uncompressed sound whose sample description gives the bytes of one audio frame.
bool isUncompressedSound(uint32_t format)
{
    return format == fourCC("sowt") || format == fourCC("twos");
}

class Finalizer {
public:
    explicit Finalizer(int fd)
        : m_fd(fd)
    {
    }

    void run()
    {
        struct stat info {};
        if (FileOperations::current().fstat(m_fd, &info) != 0)
            throw systemError();
        m_fileSize = uint64_t(info.st_size);
        scanTopLevel();
        // Nothing is written for a file with no moov, a moov without mvex (the scan stops there)
        // or no moof.
        if (!m_moov || m_moofOffsets.empty())
            return; // not a fragmented movie
        const Bytes index = buildIndex();
        MovieIndexSwitch::Layout layout;
        layout.fileSize = m_fileSize;
        layout.fragmentedIndexOffset = m_moovOffset;
        layout.fragmentedIndexSize = m_moovSize;
        layout.fragmentedIndexHeaderSize = m_moovHeaderSize;
        // Every moof, and the last mfra seen, are handed over as boxes to retire along with the
        // old index.
        layout.retiredBoxOffsets = m_moofOffsets;
        if (m_mfraOffset)
            layout.retiredBoxOffsets.push_back(*m_mfraOffset);
        MovieIndexSwitch::apply(m_fd, layout, index);
    }

private:
    Error systemError() const
    {
        // errno is saved first, because the string calls that follow may change it.
        const int code = errno;
        return Error(kErrorDomain, code,
                     QStringLiteral("Could not complete the movie file: %1").arg(QString::fromLocal8Bit(strerror(code))));
    }

    // Loops because pread may return fewer bytes than asked. EINTR retries and an error throws. A
    // zero return means the file ends before `size` bytes, which is reported as a format error.
    Bytes readAt(uint64_t offset, size_t size) const
    {
        Bytes bytes(size);
        size_t done = 0;
        while (done < size) {
            const ssize_t result =
                FileOperations::current().pread(m_fd, bytes.data() + done, size - done, off_t(offset + done));
            if (result < 0 && errno == EINTR)
                continue;
            if (result < 0)
                throw systemError();
            if (result == 0)
                throw FormatError{"the movie file is cut short"};
            done += size_t(result);
        }
        return bytes;
    }

    void scanTopLevel()
    {
        uint64_t offset = 0;
        while (offset + 8 <= m_fileSize) {
            // At most 16 bytes: enough for a header with a 64-bit size, and no more than the file
            // still holds.
            const Bytes header = readAt(offset, std::min<uint64_t>(16, m_fileSize - offset));
            Reader reader(header.data(), header.size());
            const BoxHeader box = readBoxHeader(reader, m_fileSize - offset, "the movie file is cut short");
            const uint64_t size = box.size;
            const uint32_t type = box.type;
            const size_t headerSize = box.length;
            if (type == fourCC("moov")) {
                if (m_moov)
                    throw FormatError{"the movie has two indexes"};
                const Bytes payload = readAt(offset + headerSize, size - headerSize);
                m_moov = Box{type, {}, parseBoxes(payload.data(), payload.size()), true};
                m_moovOffset = offset;
                m_moovSize = size;
                m_moovHeaderSize = headerSize;
                // Returning here leaves m_moofOffsets empty, so run() changes nothing.
                if (!m_moov->child(fourCC("mvex")))
                    return; // a plain movie already
                readTracks();
            } else if (type == fourCC("moof")) {
                // readFragment looks tracks up in m_tracks, which readTracks fills from the moov,
                // so the index has to come first.
                if (!m_moov)
                    throw FormatError{"a fragment precedes the movie index"};
                m_moofOffsets.push_back(offset);
                const Bytes payload = readAt(offset + headerSize, size - headerSize);
                readFragment(offset, payload);
            } else if (type == fourCC("mfra")) {
                m_mfraOffset = offset;
            }
            offset += size;
        }
    }

    void readTracks()
    {
        for (const Box& trak : m_moov->children) {
            if (trak.type != fourCC("trak"))
                continue;
            Track track;
            const Box* tkhd = trak.child(fourCC("tkhd"));
            const Box* mdia = trak.child(fourCC("mdia"));
            const Box* mdhd = mdia ? mdia->child(fourCC("mdhd")) : nullptr;
            const Box* hdlr = mdia ? mdia->child(fourCC("hdlr")) : nullptr;
            if (!tkhd || !mdhd || !hdlr)
                throw FormatError{"a track of the movie index is incomplete"};
            // The first field after the times is the track id in tkhd and the time scale in mdhd.
            // The hdlr handler type sits at offset 8, after the version, the flags and a 4-byte
            // field.
            track.id = readField(tkhd->payload, afterTimes(tkhd->payload));
            track.timescale = readField(mdhd->payload, afterTimes(mdhd->payload));
            track.handler = readField(hdlr->payload, 8);
            const Box* minf = mdia->child(fourCC("minf"));
            const Box* stbl = minf ? minf->child(fourCC("stbl")) : nullptr;
            const Box* stsd = stbl ? stbl->child(fourCC("stsd")) : nullptr;
            // In the stsd payload the entry count follows the version and flags, then come the
            // first entry's size at 8 and its format at 12. Without a description the format is 0.
            const uint32_t format = stsd && stsd->payload.size() >= 16 ? readField(stsd->payload, 12) : 0;
            track.isAAC = format == fourCC("mp4a");
            // A version-0 sound description: its channel count and sample size follow the
            // entry's header, version, revision and vendor.
            if (isUncompressedSound(format) && stsd->payload.size() >= 36 && stsd->payload[24] == 0
                && stsd->payload[25] == 0) {
                const uint32_t channels = uint32_t(stsd->payload[32]) << 8 | stsd->payload[33];
                const uint32_t bits = uint32_t(stsd->payload[34]) << 8 | stsd->payload[35];
                // For example, 2 channels of 16 bits give 4 bytes per frame. Fewer than 8 bits
                // gives 0, which leaves per-frame indexing off.
                track.soundFrameBytes = channels * (bits / 8);
            }
            m_tracks[track.id] = track;
        }
        for (const Box& trex : m_moov->child(fourCC("mvex"))->children) {
            if (trex.type != fourCC("trex"))
                continue;
            Reader reader(trex.payload.data(), trex.payload.size());
            // Skips the version and flags; the next word is the track id, followed by the four
            // defaults in order. A trex for a track not in the moov is ignored.
            reader.u32();
            const auto found = m_tracks.find(reader.u32());
            if (found == m_tracks.end())
                continue;
            Track& track = found->second;
            track.sampleDescriptionIndex = reader.u32();
            track.defaultDuration = reader.u32();
            track.defaultSize = reader.u32();
            track.defaultFlags = reader.u32();
        }
    }

    void readFragment(uint64_t moofOffset, const Bytes& payload)
    {
        // Where a traf's data starts when its tfhd names no base: the moof's start for the first
        // traf, then the end of the previous traf's last run.
        uint64_t previousDataEnd = moofOffset;
        for (const Box& traf : parseBoxes(payload.data(), payload.size())) {
            if (traf.type != fourCC("traf"))
                continue;
            const std::vector<Box> boxes = parseBoxes(traf.payload.data(), traf.payload.size());
            Track* track = nullptr;
            uint64_t base = previousDataEnd;
            uint32_t duration = 0, size = 0, flags = 0;
            for (const Box& box : boxes) {
                Reader reader(box.payload.data(), box.payload.size());
                if (box.type == fourCC("tfhd")) {
                    // The optional tfhd fields follow in the order of their flag bits, so each one
                    // present must be read even when its value is dropped.
                    const uint32_t tfhdFlags = reader.u32() & 0xFFFFFF;
                    const auto found = m_tracks.find(reader.u32());
                    if (found == m_tracks.end())
                        throw FormatError{"a fragment names an unknown track"};
                    track = &found->second;
                    duration = track->defaultDuration;
                    size = track->defaultSize;
                    flags = track->defaultFlags;
                    if (tfhdFlags & kBaseDataOffsetPresent)
                        base = reader.read(8);
                    else if (tfhdFlags & kDefaultBaseIsMoof)
                        base = moofOffset;
                    if (tfhdFlags & kSampleDescriptionIndexPresent)
                        reader.u32();
                    if (tfhdFlags & kDefaultDurationPresent)
                        duration = reader.u32();
                    if (tfhdFlags & kDefaultSizePresent)
                        size = reader.u32();
                    if (tfhdFlags & kDefaultFlagsPresent)
                        flags = reader.u32();
                } else if (box.type == fourCC("tfdt") && track) {
                    const int version = int(reader.read(1));
                    reader.read(3);
                    startAt(*track, int64_t(reader.read(version == 1 ? 8 : 4)));
                } else if (box.type == fourCC("trun") && track) {
                    // The end of each run's data is the base for the next run and for the next
                    // traf.
                    previousDataEnd = readRun(*track, reader, base, duration, size, flags);
                    base = previousDataEnd;
                }
            }
        }
    }

    // A fragment's decode time; a gap before it lengthens the sample before.
    static void startAt(Track& track, int64_t decodeTime)
    {
        // For example, if samples ended at 1000 and the tfdt says 1200, the last sample grows by
        // 200 and 1200 becomes the next decode time. Once started, a tfdt at or before 1000
        // changes nothing; the first tfdt sets the time outright.
        if (track.started && !track.samples.empty() && decodeTime > track.nextDecodeTime)
            track.samples.back().duration += uint32_t(decodeTime - track.nextDecodeTime);
        if (!track.started || decodeTime > track.nextDecodeTime)
            track.nextDecodeTime = decodeTime;
        track.started = true;
    }

    uint64_t readRun(Track& track, Reader& reader, uint64_t base, uint32_t defaultDuration, uint32_t defaultSize,
                     uint32_t defaultFlags)
    {
        const uint32_t versionAndFlags = reader.u32();
        // A trun version other than 0 marks the composition offsets as signed.
        const bool signedOffsets = (versionAndFlags >> 24) != 0;
        const uint32_t flags = versionAndFlags & 0xFFFFFF;
        const uint32_t count = reader.u32();
        uint64_t offset = base;
        if (flags & kDataOffsetPresent)
            offset = base + int64_t(int32_t(reader.u32()));
        std::optional<uint32_t> firstFlags;
        if (flags & kFirstSampleFlagsPresent)
            firstFlags = reader.u32();
        // Set here too, so that when the first fragment has no tfdt, a later tfdt is compared with
        // the times its runs added instead of replacing them.
        track.started = true;
        Chunk chunk{offset, 0};
        for (uint32_t i = 0; i < count; ++i) {
            Sample sample;
            sample.offset = offset;
            // The per-sample fields come in trun order: duration, size, flags, composition offset.
            // Each is read only if its flag is set; otherwise the default passed in is used.
            sample.duration = flags & kSampleDurationPresent ? reader.u32() : defaultDuration;
            sample.size = flags & kSampleSizePresent ? reader.u32() : defaultSize;
            sample.flags = flags & kSampleFlagsPresent ? reader.u32() : defaultFlags;
            if (i == 0 && firstFlags)
                sample.flags = *firstFlags;
            if (flags & kSampleCompositionOffsetPresent) {
                const uint32_t raw = reader.u32();
                sample.compositionOffset = signedOffsets ? int64_t(int32_t(raw)) : int64_t(raw);
            }
            // The offset is tested first, so that m_fileSize - offset cannot wrap.
            if (sample.offset > m_fileSize || sample.size > m_fileSize - sample.offset)
                throw FormatError{"a fragment points past the end of the file"};
            offset += sample.size;
            track.nextDecodeTime += sample.duration;
            track.samples.push_back(sample);
            ++chunk.sampleCount;
        }
        // A run starting exactly where the track's last chunk ends extends that chunk instead of
        // opening a new one. For example, a chunk at 1000 holding samples of 100 and 200 bytes
        // ends at 1300, so a run at 1300 joins it.
        if (chunk.sampleCount > 0) {
            if (!track.chunks.empty()) {
                Chunk& last = track.chunks.back();
                uint64_t lastEnd = last.offset;
                for (size_t i = track.samples.size() - chunk.sampleCount - last.sampleCount;
                     i < track.samples.size() - chunk.sampleCount; ++i)
                    lastEnd += track.samples[i].size;
                if (lastEnd == chunk.offset) {
                    last.sampleCount += chunk.sampleCount;
                    return offset;
                }
            }
            track.chunks.push_back(chunk);
        }
        return offset;
    }

    Bytes buildIndex()
    {
        const Box* mvhd = m_moov->child(fourCC("mvhd"));
        if (!mvhd)
            throw FormatError{"the movie index has no header"};
        const uint32_t movieTimescale = readField(mvhd->payload, afterTimes(mvhd->payload));
        // A zero movie time scale is rejected, because every track duration is scaled by it.
        if (movieTimescale == 0)
            throw FormatError{"the movie index has no time scale"};

        Box moov;
        moov.type = fourCC("moov");
        moov.container = true;
        uint64_t movieDuration = 0;
        // Every child but mvex is kept in order; each trak is copied and rewritten from the Track
        // with its tkhd's id.
        for (const Box& box : m_moov->children) {
            if (box.type == fourCC("mvex"))
                continue;
            if (box.type != fourCC("trak")) {
                moov.children.push_back(box);
                continue;
            }
            Box trak = box;
            const uint32_t id = readField(trak.child(fourCC("tkhd"))->payload,
                                          afterTimes(trak.child(fourCC("tkhd"))->payload));
            const Track& track = m_tracks.at(id);
            const uint64_t trackDuration = rewriteTrack(trak, track, movieTimescale);
            // The movie lasts as long as its longest track, in movie time.
            movieDuration = std::max(movieDuration, trackDuration);
            moov.children.push_back(std::move(trak));
        }
        setDuration(moov.child(fourCC("mvhd"))->payload, 4, movieDuration);
        setNextTrackID(moov);
        Writer out;
        serialize(moov, out);
        return out.take();
    }

    // Fills in the track's durations and sample tables; returns its duration in the movie's
    // time scale.
    uint64_t rewriteTrack(Box& trak, const Track& track, uint32_t movieTimescale) const
    {
        // A sample's duration is the step to the next decoding time, which says nothing of how
        // long a reordered picture is shown; only the last sample's is its own. The last shown
        // picture lasts that long.
        int64_t firstPresentation = std::numeric_limits<int64_t>::max();
        int64_t lastPresentation = std::numeric_limits<int64_t>::min();
        int64_t decodeTime = 0;
        // Decode times start at 0 and add up the durations. For example, durations 10, 10, 10 with
        // composition offsets 10, 20, 0 give shown times 10, 30, 20. The first is 10 and the last
        // 30, so presented = 30 + 10 - 10 = 30.
        for (const Sample& sample : track.samples) {
            firstPresentation = std::min(firstPresentation, decodeTime + sample.compositionOffset);
            lastPresentation = std::max(lastPresentation, decodeTime + sample.compositionOffset);
            decodeTime += sample.duration;
        }
        const uint64_t presented =
            track.samples.empty()
                ? 0
                : uint64_t(std::max<int64_t>(
                      0, lastPresentation + int64_t(track.samples.back().duration) - firstPresentation));
        // Converts media time to movie time, rounded up, with the product taken in 128 bits. For
        // example, 1001 at 30000 into 600 is 600600 / 30000 = 20.02, which gives 21. A track time
        // scale of 0 yields 0.
        const auto toMovie = [&](uint64_t value) {
            return track.timescale == 0 ? 0
                                        : uint64_t((static_cast<unsigned __int128>(value) * movieTimescale
                                                    + track.timescale - 1)
                                                   / track.timescale);
        };

        uint64_t trackDuration = toMovie(presented);
        // With an edit list, the track lasts as long as its edits in total. presentedEnd is the
        // end of the last shown sample, in media time.
        if (Box* edts = trak.child(fourCC("edts")); edts && edts->child(fourCC("elst")))
            trackDuration = rewriteEditList(*edts->child(fourCC("elst")),
                                            track.samples.empty() ? 0 : firstPresentation + int64_t(presented), toMovie);
        setDuration(trak.child(fourCC("tkhd"))->payload, 8, trackDuration);

        Box* mdia = trak.child(fourCC("mdia"));
        // As the muxer's own index does: from the first shown to the end of the last shown
        // sample, which with reordered pictures may lie beyond the last decoding time.
        setDuration(mdia->child(fourCC("mdhd"))->payload, 4, presented);
        Box* minf = mdia->child(fourCC("minf"));
        Box* stbl = minf ? minf->child(fourCC("stbl")) : nullptr;
        if (!stbl)
            throw FormatError{"a track of the movie index has no sample table"};
        // Only the sample description survives. Every other table is written anew, and the written
        // bytes are parsed back into child boxes.
        std::vector<Box> kept;
        for (Box& box : stbl->children)
            if (box.type == fourCC("stsd"))
                kept.push_back(std::move(box));
        stbl->children = std::move(kept);
        Writer tables;
        writeSampleTables(track, tables);
        const Bytes bytes = tables.take();
        for (Box& box : parseBoxes(bytes.data(), bytes.size()))
            stbl->children.push_back(std::move(box));
        return trackDuration;
    }

    // The edit that shows the media lasts from where it starts in the media to the end of the
    // last shown sample, `presentedEnd`, no longer: an edit that starts past the encoder's
    // priming samples is that much shorter than the media. Empty edits before it keep their
    // lengths. Returns the sum of the edits.
    template<typename ToMovie>
    static uint64_t rewriteEditList(Box& elst, int64_t presentedEnd, const ToMovie& toMovie)
    {
        Reader reader(elst.payload.data(), elst.payload.size());
        // Version-1 edits have a 64-bit duration and media time, version-0 edits 32-bit ones; the
        // rate word is carried over unchanged.
        const int version = int(reader.read(1));
        reader.read(3);
        const uint32_t count = reader.u32();
        struct Edit {
            uint64_t duration;
            int64_t mediaTime;
            uint32_t rate;
        };
        std::vector<Edit> edits;
        uint64_t total = 0;
        bool wide = false;
        for (uint32_t i = 0; i < count; ++i) {
            Edit edit;
            edit.duration = reader.read(version == 1 ? 8 : 4);
            edit.mediaTime = version == 1 ? int64_t(reader.read(8)) : int64_t(int32_t(reader.u32()));
            edit.rate = reader.u32();
            // A negative media time, as an empty edit has, keeps its duration. For example, with
            // media at 48000, movie at 600, and an edit from 1024 to presentedEnd 481024, the
            // 480000 media units become 6000.
            if (edit.mediaTime >= 0)
                edit.duration = toMovie(uint64_t(std::max<int64_t>(0, presentedEnd - edit.mediaTime)));
            // If any duration or media time no longer fits version 0, the whole list is written as
            // version 1, with flags 0.
            wide = wide || edit.duration > std::numeric_limits<uint32_t>::max()
                   || edit.mediaTime > std::numeric_limits<int32_t>::max();
            total += edit.duration;
            edits.push_back(edit);
        }
        Writer out;
        out.u32(uint32_t(wide ? 1 : 0) << 24);
        out.u32(count);
        for (const Edit& edit : edits) {
            out.put(edit.duration, wide ? 8 : 4);
            out.put(uint64_t(edit.mediaTime), wide ? 8 : 4);
            out.u32(edit.rate);
        }
        elst.payload = out.take();
        return total;
    }

    static void writeSampleTables(const Track& track, Writer& out)
    {
        const auto& samples = track.samples;
        // Uncompressed sound is indexed frame by frame; a packet's last frame takes up a gap
        // after it.
        const uint32_t frameBytes = track.soundFrameBytes;
        // One sample that is not a whole number of frames, or whose duration is shorter than its
        // frame count, turns frame-by-frame indexing off for the whole track.
        const bool perFrame = frameBytes > 0 && std::all_of(samples.begin(), samples.end(), [&](const Sample& s) {
            return s.size > 0 && s.size % frameBytes == 0 && s.duration >= s.size / frameBytes;
        });
        const auto samplesIn = [&](const Sample& sample) { return perFrame ? sample.size / frameBytes : 1; };

        size_t box = out.openFull(fourCC("stts"), 0, 0);
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // For the stts entries, consecutive equal deltas merge and zero counts are dropped.
        const auto addRun = [&](uint32_t count, uint32_t delta) {
            if (count == 0)
                return;
            if (!runs.empty() && runs.back().second == delta)
                runs.back().first += count;
            else
                runs.emplace_back(count, delta);
        };
        // For example, a 4096-byte packet of 4-byte frames lasting 1100 becomes 1023 frames of 1
        // and a last frame of 77. A packet counted as one sample adds just (1, duration).
        for (const Sample& sample : samples) {
            const uint32_t count = samplesIn(sample);
            addRun(count - 1, 1);
            addRun(1, sample.duration - (count - 1));
        }
        out.u32(uint32_t(runs.size()));
        for (const auto& [count, delta] : runs) {
            out.u32(count);
            out.u32(delta);
        }
        out.close(box);

        // No stss is written when every sample is sync, which readers take to mean that all are
        // sync; the numbers in it are 1-based.
        const bool everySync = std::none_of(samples.begin(), samples.end(),
                                            [](const Sample& s) { return s.flags & kNonSyncSample; });
        if (!everySync) {
            box = out.openFull(fourCC("stss"), 0, 0);
            std::vector<uint32_t> sync;
            for (size_t i = 0; i < samples.size(); ++i)
                if (!(samples[i].flags & kNonSyncSample))
                    sync.push_back(uint32_t(i + 1));
            out.u32(uint32_t(sync.size()));
            for (const uint32_t number : sync)
                out.u32(number);
            out.close(box);
        }

        // Sample dependencies, where some samples are not referenced by others.
        const auto dependency = [](uint32_t flags) {
            // Moves the is_leading, depends_on, is_depended_on and has_redundancy fields of
            // sample_flags, two bits each at 26, 24, 22 and 20, into one sdtp byte. For example,
            // depends_on 1 and is_depended_on 2 (flags 0x01800000) give 0x18.
            const uint32_t leading = (flags >> 26) & 3, dependsOn = (flags >> 24) & 3,
                           dependedOn = (flags >> 22) & 3, redundancy = (flags >> 20) & 3;
            return uint8_t(leading << 6 | dependsOn << 4 | dependedOn << 2 | redundancy);
        };
        // Written only for video tracks in which some sample is marked as not depended on (value
        // 2).
        if (track.handler == fourCC("vide")
            && std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return ((s.flags >> 22) & 3) == 2; })) {
            box = out.openFull(fourCC("sdtp"), 0, 0);
            for (const Sample& sample : samples)
                out.u8(dependency(sample.flags));
            out.close(box);
        }

        const bool hasComposition =
            std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.compositionOffset != 0; });
        if (hasComposition) {
            // Any negative offset makes the box version 1. Each offset is stored as its low 32
            // bits, so negative ones read back as signed values. Consecutive equal offsets share
            // an entry.
            const bool negative =
                std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.compositionOffset < 0; });
            box = out.openFull(fourCC("ctts"), negative ? 1 : 0, 0);
            std::vector<std::pair<uint32_t, int64_t>> offsets;
            for (const Sample& sample : samples) {
                if (!offsets.empty() && offsets.back().second == sample.compositionOffset)
                    ++offsets.back().first;
                else
                    offsets.emplace_back(1, sample.compositionOffset);
            }
            out.u32(uint32_t(offsets.size()));
            for (const auto& [count, offset] : offsets) {
                out.u32(count);
                out.u32(uint32_t(offset));
            }
            out.close(box);
        }

        box = out.openFull(fourCC("stsc"), 0, 0);
        std::vector<std::pair<uint32_t, uint32_t>> chunkRuns; // first chunk, samples per chunk
        size_t next = 0;
        // One stsc entry per change in samples per chunk, counted in frames when indexing per
        // frame. For example, chunks of 3, 3 and 2 give (1, 3) and (3, 2).
        for (size_t i = 0; i < track.chunks.size(); ++i) {
            uint32_t count = 0;
            for (const size_t end = next + track.chunks[i].sampleCount; next < end; ++next)
                count += samplesIn(samples[next]);
            if (chunkRuns.empty() || chunkRuns.back().second != count)
                chunkRuns.emplace_back(uint32_t(i + 1), count);
        }
        out.u32(uint32_t(chunkRuns.size()));
        for (const auto& [first, count] : chunkRuns) {
            out.u32(first);
            out.u32(count);
            out.u32(track.sampleDescriptionIndex);
        }
        out.close(box);

        box = out.openFull(fourCC("stsz"), 0, 0);
        // Per frame: one constant size and the total frame count, which must fit in 32 bits.
        if (perFrame) {
            uint64_t frames = 0;
            for (const Sample& sample : samples)
                frames += samplesIn(sample);
            if (frames > std::numeric_limits<uint32_t>::max())
                throw FormatError{"the sound track has too many frames"};
            out.u32(frameBytes);
            out.u32(uint32_t(frames));
        } else {
            const bool sameSize = !samples.empty() && std::all_of(samples.begin(), samples.end(), [&](const Sample& s) {
                return s.size == samples.front().size;
            });
            out.u32(sameSize ? samples.front().size : 0);
            out.u32(uint32_t(samples.size()));
            if (!sameSize)
                for (const Sample& sample : samples)
                    out.u32(sample.size);
        }
        out.close(box);

        // co64 is used only when some chunk offset exceeds 32 bits; otherwise a 32-bit stco is
        // written.
        const bool wideOffsets = std::any_of(track.chunks.begin(), track.chunks.end(), [](const Chunk& c) {
            return c.offset > std::numeric_limits<uint32_t>::max();
        });
        box = out.openFull(fourCC(wideOffsets ? "co64" : "stco"), 0, 0);
        out.u32(uint32_t(track.chunks.size()));
        for (const Chunk& chunk : track.chunks)
            out.put(chunk.offset, wideOffsets ? 8 : 4);
        out.close(box);

        // AAC decoders need the frame before to decode one: a roll distance of -1 for all.
        if (track.isAAC && !samples.empty()) {
            // The sgpd is version 1 and holds the grouping type, a default description length of
            // 2, and one entry with -1 as 16 bits. The sbgp then maps all samples, in one run, to
            // description 1.
            box = out.openFull(fourCC("sgpd"), 1, 0);
            out.u32(fourCC("roll"));
            out.u32(2);
            out.u32(1);
            out.u16(uint16_t(int16_t(-1)));
            out.close(box);
            box = out.openFull(fourCC("sbgp"), 0, 0);
            out.u32(fourCC("roll"));
            out.u32(1);
            out.u32(uint32_t(samples.size()));
            out.u32(1);
            out.close(box);
        }
    }

    int m_fd;
    uint64_t m_fileSize = 0;
    std::optional<Box> m_moov;
    uint64_t m_moovOffset = 0;
    uint64_t m_moovSize = 0;
    uint64_t m_moovHeaderSize = 8;
    std::vector<uint64_t> m_moofOffsets;
    std::optional<uint64_t> m_mfraOffset;
    std::map<uint32_t, Track> m_tracks;
};

} // namespace

// Returns nullopt on success, including when the file is not fragmented and is left as it is. A
// FormatError or any other std::exception becomes an EINVAL error in this domain with the message
// appended; an Error passes through unchanged.
std::optional<Error> FragmentedMovieFinalizer::finalize(int fileDescriptor)
{
    try {
        Finalizer(fileDescriptor).run();
    } catch (const FormatError& error) {
        return Error(kErrorDomain, EINVAL,
                     QStringLiteral("Could not complete the movie file: %1").arg(QLatin1String(error.what)));
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        // A damaged index can ask for more memory than there is, or for a field past its box.
        return Error(kErrorDomain, EINVAL,
                     QStringLiteral("Could not complete the movie file: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    return std::nullopt;
}

} // namespace ravelt
