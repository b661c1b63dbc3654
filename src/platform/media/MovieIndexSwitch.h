#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ravelt {

// The writes that turn a fragmented movie into a plain one once its full index is built, in
// an order after which the file plays in full wherever they stop, be it an error, a kill or a
// power cut:
//  1. the full index is appended after everything else, and made durable;
//  2. one write turns the fragmented index's header into that of a free box covering the
//     whole fragmented movie, so that readers find the full index only; made durable;
//  3. the fragments' own indexes and the random-access index, now inside that box, become
//     free boxes; made durable;
//  4. one write shrinks the covering box back to the fragmented index's size; made durable.
// Until step 2, readers take the fragmented index, from then on the full one. Readers stop at
// a fragment before the first index they can use, so the fragments stay inside the covering
// box until they are free boxes.
class MovieIndexSwitch {
public:
    enum class Step {
        AppendIndex,
        SyncIndex,
        CoverFragments,
        SyncCover,
        RetireFragmentIndex,
        SyncRetired,
        UncoverMedia,
        SyncFinished,
    };

    // Where the boxes of the fragmented movie lie.
    struct Layout {
        // The end of the fragmented movie, where the full index goes.
        uint64_t fileSize = 0;
        uint64_t fragmentedIndexOffset = 0;
        uint64_t fragmentedIndexSize = 0;
        // 8, or 16 for a box with a 64-bit size.
        uint64_t fragmentedIndexHeaderSize = 8;
        // The fragments' indexes and the random-access index.
        std::vector<uint64_t> retiredBoxOffsets;
    };

    // Throws Error. A failure in step 1 leaves the fragmented movie as it was; a later one
    // leaves a file that plays in full from the full index.
    static void apply(int fd, const Layout& layout, const std::vector<uint8_t>& index);

    // Tests: called before each write or sync; an errno returned fails that step with it.
    // Set it while no movie is being finished.
    using StepHook = std::function<int(Step)>;
    static void setStepHook(StepHook hook);
};

} // namespace ravelt
