#include "platform/media/MediaWriterInput.h"

#include "platform/media/AudioEncoder.h"
#include "platform/media/VideoEncoder.h"

namespace ravelt {

namespace {

// Queue lengths. Video: short for live sources, so that a slow encoder drops frames promptly
// and leaves the capture's few pooled images free. Audio: long, since its buffers are small
// and cheap to encode, and a lost one is a hole in the sound; a busy machine may not run the
// encoder for a second or more.
constexpr size_t kRealTimeVideoQueue = 3;
constexpr size_t kOfflineVideoQueue = 8;
constexpr size_t kAudioQueue = 512;

} // namespace

MediaWriterInput::MediaWriterInput(VideoOutputSettings settings)
    : m_videoSettings(std::move(settings))
{
}

MediaWriterInput::MediaWriterInput(AudioOutputSettings settings)
    : m_audioSettings(std::move(settings))
{
}

MediaWriterInput::~MediaWriterInput()
{
    abortEncoding();
}

void MediaWriterInput::startEncoding(const std::shared_ptr<MovieMuxer>& muxer)
{
    m_muxer = muxer;
    if (m_videoSettings) {
        m_video = std::make_unique<VideoEncoder>(muxer, *m_videoSettings,
                                                 m_realTime ? kRealTimeVideoQueue : kOfflineVideoQueue);
        // A live source cannot wait for the encoder's start; other sources may.
        if (m_realTime)
            m_video->warmUp(m_sourceImages);
    } else {
        m_audio = std::make_unique<AudioEncoder>(muxer, *m_audioSettings, kAudioQueue);
    }
}

bool MediaWriterInput::isReadyForMoreMediaData() const
{
    if (m_finished || !m_muxer || m_muxer->hasFailed())
        return false;
    return m_video ? m_video->hasRoom() : (m_audio && m_audio->hasRoom());
}

std::optional<MediaTime> MediaWriterInput::sessionOffset(MediaTime presentationTime) const
{
    if (m_finished || !m_muxer || m_muxer->hasFailed() || !presentationTime.isValid())
        return std::nullopt;
    const MediaTime start = m_muxer->sessionStart();
    if (!start.isValid())
        return std::nullopt;
    return presentationTime - start;
}

bool MediaWriterInput::append(const SampleBuffer& sampleBuffer)
{
    if (!m_audio || sampleBuffer.mediaType() != SampleBuffer::MediaType::Audio)
        return false;
    const auto offset = sessionOffset(sampleBuffer.presentationTime());
    if (!offset)
        return false;
    return m_audio->append(sampleBuffer, offset->convertScale(m_audio->sampleRate()).value());
}

bool MediaWriterInput::appendImage(const PixelBufferRef& image, MediaTime presentationTime)
{
    if (!m_video || !image)
        return false;
    const auto offset = sessionOffset(presentationTime);
    if (!offset)
        return false;
    const int64_t pts = offset->convertScale(VideoEncoder::kTimeBase.den).value();
    // A frame from before the session start lies outside the movie: accepted, not written.
    if (pts < 0)
        return true;
    std::lock_guard guard(m_appendMutex);
    if (pts <= m_lastVideoPts || !m_video->append(image, pts))
        return false;
    m_lastVideoPts = pts;
    return true;
}

bool MediaWriterInput::repeatLastPicture(MediaTime presentationTime)
{
    if (!m_video)
        return false;
    const auto offset = sessionOffset(presentationTime);
    if (!offset)
        return false;
    const int64_t pts = offset->convertScale(VideoEncoder::kTimeBase.den).value();
    std::lock_guard guard(m_appendMutex);
    if (m_lastVideoPts == INT64_MIN || pts <= m_lastVideoPts || !m_video->repeatLastPicture(pts))
        return false;
    m_lastVideoPts = pts;
    return true;
}

void MediaWriterInput::markAsFinished(MediaTime repeatLastPictureAt)
{
    const std::optional<MediaTime> repeatOffset =
        m_video && repeatLastPictureAt.isValid() ? sessionOffset(repeatLastPictureAt) : std::nullopt;
    if (m_finished.exchange(true))
        return;
    if (m_video)
        m_video->finish(repeatOffset ? repeatOffset->convertScale(VideoEncoder::kTimeBase.den).value()
                                     : AV_NOPTS_VALUE);
    if (m_audio)
        m_audio->finish();
}

void MediaWriterInput::waitUntilEncoded()
{
    markAsFinished();
    if (m_video)
        m_video->waitUntilDone();
    if (m_audio)
        m_audio->waitUntilDone();
}

void MediaWriterInput::requestAbortEncoding()
{
    m_finished = true;
    if (m_video)
        m_video->requestAbort();
    if (m_audio)
        m_audio->requestAbort();
}

void MediaWriterInput::abortEncoding()
{
    m_finished = true;
    if (m_video)
        m_video->abort();
    if (m_audio)
        m_audio->abort();
}

} // namespace ravelt
