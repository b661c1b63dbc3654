/*
 * Builds video and audio sample buffers through factories that set the fields each type uses, and
 * reads a frame status from the first attachment dictionary in the form statusAttachments writes
 * it.
 */
#include "platform/media/SampleBuffer.h"

namespace ravelt {

QString SampleBuffer::frameStatusKey()
{
    return QStringLiteral("FrameInfoStatus");
}

SampleBuffer::Attachments SampleBuffer::statusAttachments(FrameStatus status)
{
    return {QVariantMap{{frameStatusKey(), static_cast<int>(status)}}};
}

SampleBuffer SampleBuffer::video(PixelBufferRef image, MediaTime presentationTime, MediaTime duration,
                                 std::optional<Attachments> attachments)
{
    SampleBuffer buffer;
    buffer.m_valid = true;
    buffer.m_type = MediaType::Video;
    buffer.m_image = std::move(image);
    buffer.m_presentationTime = presentationTime;
    buffer.m_duration = duration;
    buffer.m_attachments = std::move(attachments);
    return buffer;
}

SampleBuffer SampleBuffer::audio(const AudioFormat& format, QByteArray interleavedSamples,
                                 MediaTime presentationTime)
{
    SampleBuffer buffer;
    buffer.m_valid = true;
    buffer.m_type = MediaType::Audio;
    buffer.m_audioFormat = format;
    buffer.m_audioData = std::move(interleavedSamples);
    buffer.m_presentationTime = presentationTime;
    // The duration is the frame count over the sample rate: 4096 bytes of stereo Float32 is 512
    // frames, 512/48000 s.
    buffer.m_duration = MediaTime(buffer.audioFrameCount(), format.sampleRate);
    return buffer;
}

std::optional<int> SampleBuffer::frameStatus() const
{
    // An absent or empty list gives no status instead of reading a first dictionary that is not
    // there.
    if (!m_attachments || m_attachments->isEmpty())
        return std::nullopt;
    const QVariant status = m_attachments->first().value(frameStatusKey());
    // Only int or long long values count; a status stored as a string or a double is not read.
    if (status.typeId() != QMetaType::Int && status.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return status.toInt();
}

int SampleBuffer::audioFrameCount() const
{
    const int bytesPerFrame = m_audioFormat.bytesPerFrame();
    // A format with no channels has no frame size; bytes short of a whole frame are dropped by the
    // division.
    return bytesPerFrame > 0 ? int(m_audioData.size() / bytesPerFrame) : 0;
}

} // namespace ravelt
