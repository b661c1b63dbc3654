#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace ravelt {

namespace movieboxes {
struct Box;
}

// The index of a movie while it is recorded in fragments, as the muxer writes it once at the
// start, corrected, and the movie's length kept in it as the fragments follow. Readers that
// take a fragmented movie's length from its index would otherwise see the first fragment's
// only, or none: GStreamer reads the movie extends header, exiftool the movie header.
//
// The muxer places its fragments at absolute offsets, so the index cannot grow once written:
// kRoom bytes are reserved before it, which the completed index and free space fill. Each
// field of the length lies within one 512-byte sector of the disk, the movie extends header's
// 64 bits on an 8-byte boundary and the movie header's near the file's start, so that an
// overwrite in place leaves either the old or the new length, each one the file holds,
// whenever the writing stops.
class FragmentedMovieIndex {
public:
    // The movie extends header's 20 bytes, up to 15 bytes of free space before the index that
    // align the length, and so at least 8 after it, a free box's least.
    static constexpr size_t kRoom = 43;

    // `header`, the boxes the muxer wrote at `offset + kRoom`: returns what to write at `offset`
    // instead, kRoom bytes more. Its index names a free next track ID and lists no durations of
    // samples that only the fragments hold, and has a movie extends header for the length.
    // Anything that is not a whole index is kept as it is, after free space.
    std::vector<uint8_t> complete(const uint8_t* header, size_t size, uint64_t offset);
    // Where in the file the length lies, once complete() has placed it; none before.
    struct LengthField {
        uint64_t offset;
        int bytes;
    };
    const std::vector<LengthField>& lengthFields() const { return m_lengthFields; }
    // A fragment's own index (moof), as the muxer wrote it: the movie lasts at least to the end
    // of what it shows.
    void addFragment(const uint8_t* fragmentIndex, size_t size);
    // The movie's length so far in its time scale: that of the track that is shown longest.
    uint64_t length() const;
    // A field's bytes for `length`; a length too large for it is all ones, which says that it
    // is not known.
    static std::vector<uint8_t> encodeLength(uint64_t length, int bytes);

private:
    struct Track {
        uint32_t timescale = 0;
        uint32_t defaultDuration = 0;
        // Where the first edit shows the media: after this much empty time of the movie, from
        // this time of the media on.
        uint64_t emptyBefore = 0;
        int64_t mediaStart = 0;
        int64_t nextDecodeTime = 0;
        int64_t presentedEnd = 0;
    };
    // The movie's time scale, and each track's, its first edit and its default duration.
    void readTracks(const movieboxes::Box& moov);

    uint32_t m_movieTimescale = 0;
    std::map<uint32_t, Track> m_tracks;
    std::vector<LengthField> m_lengthFields;
};

} // namespace ravelt
