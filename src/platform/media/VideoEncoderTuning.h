#pragma once

#include "platform/media/MediaOutputSettings.h"

#include <string>

namespace ravelt {

// The speed settings of the x264 or x265 encoder for one live recording: the fastest preset
// needed for encoding to stay well ahead of capture on the cores the process may use, threads
// that fit those cores, and neither look-ahead nor B-frames, which bounds the frames the encoder
// holds. The quality that a faster setting loses is small at the writer's bitrates.
struct VideoEncoderTuning {
    std::string preset;
    // x264: slice threads. x265: threads of its pool.
    int threads = 1;
    // x265: pictures encoded at once; 0 for x264.
    int frameThreads = 0;

    // Text for the encoder's "x264-params" or "x265-params" option.
    std::string parameters() const;

    // codec: H264 or HEVC (HEVCWithAlpha too); cores: as ProcessorAffinity counts them.
    static VideoEncoderTuning choose(VideoCodecType codec, int width, int height, double frameRate, int cores);
};

} // namespace ravelt
