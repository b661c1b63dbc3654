#pragma once

#include "engine/SettingsEnums.h"
#include "menubar/PickerOption.h"

namespace ravelt {

class SettingsStore;

// The codec choices as the quick settings offer them: a codec that the stored container
// cannot hold is shown disabled with "Not supported for MP4" (or MOV). Only the exact stored
// text "mp4" counts as MP4.
namespace CodecOptions {

bool storedContainerIsMP4(const SettingsStore& settings);
PickerOption<VideoCodec> videoCodecOption(const SettingsStore& settings, VideoCodec codec);
PickerOption<AudioCodec> audioCodecOption(const SettingsStore& settings, AudioCodec codec);

} // namespace CodecOptions

} // namespace ravelt
