/*
 * Answers which codecs each container accepts and how many frames a second each frame-rate choice
 * captures. mp4 gets restricted lists, and every other container gets the full ones.
 */
#include "engine/SettingsEnums.h"

namespace ravelt {

QList<VideoCodec> supportedVideoCodecs(ContainerFormat container)
{
    if (container == ContainerFormat::mp4)
        return {VideoCodec::h264, VideoCodec::hevc};
    return {VideoCodec::h264, VideoCodec::hevc, VideoCodec::proRes422, VideoCodec::proRes4444};
}

int capturedFrameRate(FrameRate rate)
{
    switch (rate) {
    case FrameRate::native:
        // native is stored as 0 but captures at up to 120 frames a second.
        return 120;
    case FrameRate::fps24:
        return 24;
    case FrameRate::fps30:
        return 30;
    case FrameRate::fps60:
        break;
    }
    // fps60, and any value outside the enumeration, falls through to 60.
    return 60;
}

QList<AudioCodec> supportedAudioCodecs(ContainerFormat container)
{
    if (container == ContainerFormat::mp4)
        return {AudioCodec::aac};
    return {AudioCodec::aac, AudioCodec::pcm};
}

} // namespace ravelt
