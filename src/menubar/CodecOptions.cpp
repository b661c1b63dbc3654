/*
 * Builds one picker option per codec, disabling the codecs that the stored container does not
 * support.
 */
#include "menubar/CodecOptions.h"

#include "engine/SettingsStore.h"

namespace ravelt::CodecOptions {

namespace {

// Any stored text other than exactly "mp4" counts as mov here.
ContainerFormat storedContainer(const SettingsStore& settings)
{
    return storedContainerIsMP4(settings) ? ContainerFormat::mp4 : ContainerFormat::mov;
}

template <typename Codec>
PickerOption<Codec> codecOption(const SettingsStore& settings, Codec codec, const QList<Codec>& supported)
{
    // The label is the codec's raw text; a supported codec stays enabled with no message.
    PickerOption<Codec> option{codec, rawValue(codec)};
    if (!supported.contains(codec)) {
        option.isDisabled = true;
        // The container name comes from the same stored text as the support check, so the message
        // and the disabling agree.
        option.disabledMessage = QStringLiteral("Not supported for ") + rawValue(storedContainer(settings)).toUpper();
    }
    return option;
}

} // namespace

bool storedContainerIsMP4(const SettingsStore& settings)
{
    return settings.containerFormatRawValue() == rawValue(ContainerFormat::mp4);
}

PickerOption<VideoCodec> videoCodecOption(const SettingsStore& settings, VideoCodec codec)
{
    return codecOption(settings, codec, supportedVideoCodecs(storedContainer(settings)));
}

PickerOption<AudioCodec> audioCodecOption(const SettingsStore& settings, AudioCodec codec)
{
    return codecOption(settings, codec, supportedAudioCodecs(storedContainer(settings)));
}

} // namespace ravelt::CodecOptions
