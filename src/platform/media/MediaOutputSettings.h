#pragma once

#include "platform/media/PixelBuffer.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace ravelt {

// Colour names shared by output settings and pixel-buffer attachments.
namespace ColorName {
inline const QString ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString ITU_R_2020 = QStringLiteral("ITU_R_2020");
inline const QString SMPTE_ST_2084_PQ = QStringLiteral("SMPTE_ST_2084_PQ");
} // namespace ColorName

enum class VideoCodecType {
    H264,
    HEVC,
    HEVCWithAlpha, // written as plain HEVC: this encoder has no alpha layer
    ProRes422,
    ProRes4444,
};

struct VideoColorProperties {
    QString colorPrimaries;
    QString transferFunction;
    QString yCbCrMatrix;
    bool operator==(const VideoColorProperties&) const = default;
};

namespace VideoProfileLevel {
inline const QString HEVCMain10AutoLevel = QStringLiteral("HEVC_Main10_AutoLevel");
}
namespace HDRMetadataInsertionMode {
inline const QString Automatic = QStringLiteral("Auto");
}

struct VideoCompressionProperties {
    int64_t averageBitRate = 0; // bits per second
    double expectedSourceFrameRate = 0;
    int maxKeyFrameInterval = 0; // in frames
    std::optional<QString> profileLevel;
    std::optional<QString> hdrMetadataInsertionMode;
    // The most pictures a second that may come (0: the expected rate); the stream declares a
    // level and a frame rate that admit it.
    double maximumFrameRate = 0;
    bool operator==(const VideoCompressionProperties&) const = default;
};

struct VideoOutputSettings {
    VideoCodecType codec = VideoCodecType::H264;
    int width = 0;
    int height = 0;
    std::optional<VideoCompressionProperties> compressionProperties;
    // Absent: the frames' own colour attachments decide the file's colour tags.
    std::optional<VideoColorProperties> colorProperties;
    bool operator==(const VideoOutputSettings&) const = default;
};

enum class AudioFormatID : uint32_t {
    LinearPCM = fourCC('l', 'p', 'c', 'm'),
    MPEG4AAC = fourCC('a', 'a', 'c', ' '),
};

struct AudioOutputSettings {
    AudioFormatID formatID = AudioFormatID::MPEG4AAC;
    int sampleRate = 48000;
    int numberOfChannels = 2;
    std::optional<int> encoderBitRate; // AAC
    // Linear PCM layout.
    std::optional<int> linearPCMBitDepth;
    std::optional<bool> linearPCMIsFloat;
    std::optional<bool> linearPCMIsBigEndian;
    std::optional<bool> linearPCMIsNonInterleaved;
    bool operator==(const AudioOutputSettings&) const = default;
};

// What the adaptor is told the appended images will be.
struct SourcePixelBufferAttributes {
    uint32_t pixelFormatType = static_cast<uint32_t>(PixelFormat::BGRA);
    int width = 0;
    int height = 0;
    bool operator==(const SourcePixelBufferAttributes&) const = default;
};

} // namespace ravelt
