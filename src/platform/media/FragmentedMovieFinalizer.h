#pragma once

#include "platform/core/Error.h"

#include <optional>

namespace ravelt {

// Turns a completed fragmented movie (a sample-less index, then fragments of about a second,
// each a small index and its media data) into a plain one: a full index is appended at the end
// and the small indexes are renamed to free space. The media data is neither read nor moved,
// so this takes a moment even for hours of video. A movie that is not fragmented is left
// alone.
//
// Until the full index is written the file stays a playable fragmented movie; afterwards it
// is a plain one with unused boxes in it, which every reader skips.
class FragmentedMovieFinalizer {
public:
    // The file open for reading and writing. Returns the error that stopped it, if any; the
    // file is then still the fragmented movie it was.
    static std::optional<Error> finalize(int fileDescriptor);
};

} // namespace ravelt
