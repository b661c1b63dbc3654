/*
 * Starts from the defaults and changes only what the preset sets: the HDR10 preset gives x420
 * pixels and the local display's HDR range.
 */
#include "platform/capture/StreamConfiguration.h"

namespace ravelt {

StreamConfiguration StreamConfiguration::withPreset(StreamConfigurationPreset preset)
{
    StreamConfiguration configuration;
    switch (preset) {
    case StreamConfigurationPreset::hdrRecordingPreservedSDRHDR10:
        configuration.pixelFormat = PixelFormat::x420;
        configuration.captureDynamicRange = CaptureDynamicRange::hdrLocalDisplay;
        break;
    }
    return configuration;
}

} // namespace ravelt
