#pragma once

#include "platform/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ravelt {

// Turns a completed fragmented movie (a sample-less index, then fragments of about a second,
// each a small index and its media data) into a plain one: a full index is appended at the end
// and the small indexes are renamed to free space. The media data is neither read nor moved,
// so this takes a moment even for hours of video. A movie that is not fragmented is left
// alone.
//
// MovieIndexSwitch makes the change, so that the file plays in full whenever it stops.
class FragmentedMovieFinalizer {
public:
    // The file open for reading and writing. Returns the error that stopped it, if any; the
    // file then plays as far as the fragmented movie did, from either index: never cut it.
    static std::optional<Error> finalize(int fileDescriptor);
};

} // namespace ravelt
