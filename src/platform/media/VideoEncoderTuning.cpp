#include "platform/media/VideoEncoderTuning.h"

#include <algorithm>
#include <iterator>

namespace ravelt {

namespace {

// Each row holds up to a pixel rate per usable core, in pixels a second, measured with the
// recording benchmark: the preset and look-ahead at that load.
struct Row {
    double pixelRatePerCore;
    const char* preset;
    int lookahead;
    int bFrames;
};

// x264 "superfast" costs about 6.5 ms of CPU per megapixel and "ultrafast" 3.5, on top of
// about 7 for capture and conversion; "superfast" on 2 cores at 1080p60 left the capture too
// little. Neither needs look-ahead or B-frames at these bitrates: without them x264 holds a
// quarter of the memory and encodes in slices, each frame as it comes.
constexpr Row kH264[] = {
    {40e6, "superfast", 0, 0},
    {1e12, "ultrafast", 0, 0},
};

// x265 "ultrafast" is the fastest there is and barely holds 1080p60 on 8 cores, so it serves
// all but light loads. Its B-frames cost less to encode than P-frames; its look-ahead of 5 is
// the least that its frame-type decision works with.
constexpr Row kHEVC[] = {
    {8e6, "superfast", 5, 3},
    {1e12, "ultrafast", 5, 3},
};

template <size_t N>
const Row& rowFor(const Row (&rows)[N], double pixelRatePerCore)
{
    return *std::find_if(std::begin(rows), std::end(rows) - 1,
                         [&](const Row& row) { return pixelRatePerCore <= row.pixelRatePerCore; });
}

} // namespace

std::string VideoEncoderTuning::parameters() const
{
    std::string text = "rc-lookahead=" + std::to_string(lookahead) + ":bframes=" + std::to_string(bFrames);
    if (frameThreads > 0)
        return text + ":pools=" + std::to_string(threads) + ":frame-threads=" + std::to_string(frameThreads);
    return text + ":threads=" + std::to_string(threads) + ":sliced-threads=1:sync-lookahead=0";
}

VideoEncoderTuning VideoEncoderTuning::choose(VideoCodecType codec, int width, int height, double frameRate,
                                              int cores)
{
    cores = std::max(1, cores);
    const double pixelRatePerCore = double(width) * double(height) * std::max(1.0, frameRate) / cores;
    const bool hevc = codec == VideoCodecType::HEVC || codec == VideoCodecType::HEVCWithAlpha;
    const Row& row = hevc ? rowFor(kHEVC, pixelRatePerCore) : rowFor(kH264, pixelRatePerCore);
    VideoEncoderTuning tuning;
    tuning.preset = row.preset;
    tuning.lookahead = row.lookahead;
    tuning.bFrames = row.bFrames;
    tuning.threads = cores;
    // x265 keeps a few pictures in flight; more than three add memory, not speed, below 16 cores.
    if (hevc)
        tuning.frameThreads = std::clamp(cores / 2, 1, 3);
    return tuning;
}

} // namespace ravelt
