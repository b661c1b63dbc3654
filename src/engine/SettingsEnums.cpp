#include "engine/SettingsEnums.h"

namespace ravelt {

QList<VideoCodec> supportedVideoCodecs(ContainerFormat container)
{
    if (container == ContainerFormat::mp4)
        return {VideoCodec::h264, VideoCodec::hevc};
    return {VideoCodec::h264, VideoCodec::hevc, VideoCodec::proRes422, VideoCodec::proRes4444};
}

QList<AudioCodec> supportedAudioCodecs(ContainerFormat container)
{
    if (container == ContainerFormat::mp4)
        return {AudioCodec::aac};
    return {AudioCodec::aac, AudioCodec::pcm};
}

} // namespace ravelt
