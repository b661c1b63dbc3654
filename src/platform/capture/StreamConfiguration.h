#pragma once

#include "platform/core/Geometry.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QString>
#include <optional>

namespace ravelt {

enum class CaptureDynamicRange : int {
    SDR = 0,
    hdrLocalDisplay = 1,
    hdrCanonicalDisplay = 2,
};

enum class PresenterOverlayAlertSetting : int {
    system = 0,
    never = 1,
    always = 2,
};

enum class StreamConfigurationPreset : int {
    // HDR10 recording in which the SDR desktop keeps its look: BT.2020 primaries, PQ transfer,
    // SDR white at the reference level.
    hdrRecordingPreservedSDRHDR10 = 4,
};

// How a stream or screenshot captures. A default-constructed configuration holds the defaults.
struct StreamConfiguration {
    // Output size in pixels; 0 means the captured area's own pixel size. The picture is scaled
    // to fit with its aspect ratio kept, centred, and the rest is black.
    int width = 0;
    int height = 0;
    // The part of the display to capture, in its points with the origin at its top-left
    // corner; absent for the whole content.
    std::optional<Rect> sourceRect;
    // Frames come at most this often (never more than 120 per second).
    MediaTime minimumFrameInterval{1, 60};
    PixelFormat pixelFormat = PixelFormat::BGRA;
    bool showsCursor = true;
    bool capturesAudio = false;
    int sampleRate = 48000;
    int channelCount = 2;
    bool captureMicrophone = false;
    // A PulseAudio source name; absent for the default source.
    std::optional<QString> microphoneCaptureDeviceID;
    CaptureDynamicRange captureDynamicRange = CaptureDynamicRange::SDR;
    PresenterOverlayAlertSetting presenterOverlayPrivacyAlertSetting = PresenterOverlayAlertSetting::system;

    static StreamConfiguration withPreset(StreamConfigurationPreset preset);

    // Whether frames are mapped into BT.2020 with the PQ transfer.
    bool producesHDR() const { return captureDynamicRange != CaptureDynamicRange::SDR; }
};

} // namespace ravelt
