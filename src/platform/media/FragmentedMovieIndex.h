#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ravelt {

namespace movieboxes {
struct Box;
}

// The index of a movie while it is recorded in fragments, as the muxer writes it once at the
// start, corrected, and the lengths of the movie and its tracks kept in it as the fragments
// follow. Readers that take a fragmented movie's length from its index would otherwise see
// the first fragment's only, or none: GStreamer reads the movie extends header, exiftool the
// movie, track and media headers.
//
// The muxer places its fragments at absolute offsets, so the index cannot grow once written:
// kRoom bytes are reserved before it, which the completed index and free space fill. The free
// space before it places every length field within one 512-byte sector of the disk, so that
// an overwrite in place leaves either the old or the new length, each one the file holds,
// whenever the writing stops; a field that no placement keeps within a sector is left as the
// muxer wrote it.
class FragmentedMovieIndex {
public:
    // The movie extends header's 20 bytes, up to 15 bytes of free space before the index, and
    // so at least 8 after it, a free box's least.
    static constexpr size_t kRoom = 43;

    // `header`, the boxes the muxer wrote at `offset + kRoom`: returns what to write at `offset`
    // instead, kRoom bytes more. Its index names a free next track ID and lists no durations of
    // samples that only the fragments hold, and has a movie extends header for the length.
    // Anything that is not a whole index is kept as it is, after free space.
    std::vector<uint8_t> complete(const uint8_t* header, size_t size, uint64_t offset);
    // A fragment's own index (moof), as the muxer wrote it: the tracks last at least to the end
    // of what it shows.
    void addFragment(const uint8_t* fragmentIndex, size_t size);

    // Where in the file the lengths lie, once complete() has placed them; none before.
    struct LengthField {
        uint64_t offset;
        int bytes;
    };
    std::vector<LengthField> lengthFields() const;
    // What each of those fields says so far, in their order: the movie's length in its time
    // scale, in the movie header and the movie extends header; each track's, and its media's
    // in the track's time scale.
    std::vector<uint64_t> lengths() const;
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
        std::optional<int64_t> presentedStart;
        int64_t presentedEnd = 0;

        uint64_t mediaLength() const;
        // In the movie's time scale, with its edit.
        uint64_t length(uint32_t movieTimescale) const;
    };
    enum class Measure { Movie, Track, Media };
    struct Field {
        LengthField place;
        Measure measure;
        uint32_t track;
    };
    // The movie's time scale, and each track's, its first edit and its default duration.
    void readTracks(const movieboxes::Box& moov);

    uint32_t m_movieTimescale = 0;
    std::map<uint32_t, Track> m_tracks;
    std::vector<Field> m_fields;
};

} // namespace ravelt
