#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <optional>

namespace ravelt {

// Status of a captured screen frame, stored as an integer under frameStatusKey() in the
// first attachment dictionary of a video sample buffer.
enum class FrameStatus : int {
    Complete = 0, // the content changed: a new picture
    Idle = 1,     // nothing changed since the last delivered frame
    Blank = 2,
    Suspended = 3,
    Started = 4,
    Stopped = 5,
};

enum class AudioSampleFormat { Int16, Float32 };

struct AudioFormat {
    int sampleRate = 48000;
    int channelCount = 2;
    AudioSampleFormat sampleFormat = AudioSampleFormat::Float32;

    int bytesPerSample() const { return sampleFormat == AudioSampleFormat::Int16 ? 2 : 4; }
    int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    bool operator==(const AudioFormat&) const = default;
};

// One unit of captured media: a video frame (an image buffer and its attachments) or a run of
// interleaved PCM audio frames. Cheap to copy: the image and the samples are shared.
class SampleBuffer {
public:
    enum class MediaType { None, Video, Audio };
    using Attachments = QList<QVariantMap>;

    SampleBuffer() = default; // invalid

    static QString frameStatusKey();
    static Attachments statusAttachments(FrameStatus status);

    static SampleBuffer video(PixelBufferRef image, MediaTime presentationTime, MediaTime duration,
                              std::optional<Attachments> attachments);
    static SampleBuffer audio(const AudioFormat& format, QByteArray interleavedSamples,
                              MediaTime presentationTime);

    bool isValid() const { return m_valid; }
    void invalidate() { m_valid = false; }
    MediaType mediaType() const { return m_type; }
    MediaTime presentationTime() const { return m_presentationTime; }
    MediaTime duration() const { return m_duration; }

    // Video. attachments() is absent when the buffer has no attachments array.
    const PixelBufferRef& imageBuffer() const { return m_image; }
    const std::optional<Attachments>& attachments() const { return m_attachments; }
    // The status of the first attachment dictionary, when it is there and an integer.
    std::optional<int> frameStatus() const;

    // Audio.
    const AudioFormat& audioFormat() const { return m_audioFormat; }
    const QByteArray& audioData() const { return m_audioData; }
    int audioFrameCount() const;

private:
    bool m_valid = false;
    MediaType m_type = MediaType::None;
    MediaTime m_presentationTime;
    MediaTime m_duration;
    PixelBufferRef m_image;
    std::optional<Attachments> m_attachments;
    AudioFormat m_audioFormat;
    QByteArray m_audioData;
};

} // namespace ravelt
