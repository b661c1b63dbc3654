#include "platform/media/VideoEncoderTuning.h"

#include <algorithm>
#include <iterator>

namespace ravelt {

namespace {

// Each row holds up to a pixel rate per usable core, in pixels a second.
struct Row {
    double pixelRatePerCore;
    const char* preset;
};

// Measured with the recording benchmark (1080p60 and 2160p30, on 8 and 2 cores, loaded and
// quiet). x264: "superfast" costs about 6.5 ms of CPU per megapixel and "ultrafast" 3.5, on top
// of about 7 for capture and conversion. At 1080p60 on 2 cores (62 million pixels a second per
// core) "superfast" kept 91 % of the frames of a loaded machine, "ultrafast" 98 % at three
// quarters of the CPU; at 2160p30 on 8 cores (31 million) "superfast" kept 63 % of a machine
// loaded 19 and "ultrafast" 81 % at 15, in less memory. The SSIM of both is the same at the
// writer's bitrates. Without look-ahead and B-frames x264 holds a quarter of the memory (115
// instead of 417 MiB at 1080p, 234 instead of 1332 at 2160p) and encodes in slices, each frame
// as it comes.
constexpr Row kH264[] = {
    {25e6, "superfast"},
    {1e12, "ultrafast"},
};

// x265 "ultrafast" is the fastest there is and barely holds 1080p60 on 8 cores, so it serves
// all but light loads. Without B-frames and look-ahead each frame costs a sixth more but x265
// holds 170 MiB less at 1080p, and kept more frames of a loaded machine (82 % instead of 43 %).
constexpr Row kHEVC[] = {
    {8e6, "superfast"},
    {1e12, "ultrafast"},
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
    // A live recording needs neither look-ahead nor B-frames (see the tables).
    const std::string text = "rc-lookahead=0:bframes=0";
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
    tuning.threads = cores;
    // Pictures x265 encodes at once: a second one keeps 8 cores busy (82 % of the frames kept
    // instead of 63 %) for 10 MiB; fewer cores are kept busy by one picture's rows.
    if (hevc)
        tuning.frameThreads = std::clamp(cores / 4, 1, 2);
    return tuning;
}

} // namespace ravelt
