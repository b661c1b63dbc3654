#pragma once

#include "platform/media/MediaOutputSettings.h"
#include "platform/media/SampleBuffer.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace ravelt {

class MovieMuxer;
class VideoEncoder;
class AudioEncoder;

// One track of a MediaWriter: video or audio with its output settings. Appends never wait:
// each input encodes on its own thread behind a small queue, and is ready for more media data
// while that queue has room. Video is appended through a PixelBufferAdaptor.
class MediaWriterInput {
public:
    enum class MediaType { Video, Audio };

    explicit MediaWriterInput(VideoOutputSettings settings);
    explicit MediaWriterInput(AudioOutputSettings settings);
    ~MediaWriterInput();
    MediaWriterInput(const MediaWriterInput&) = delete;
    MediaWriterInput& operator=(const MediaWriterInput&) = delete;

    MediaType mediaType() const { return m_videoSettings ? MediaType::Video : MediaType::Audio; }
    const std::optional<VideoOutputSettings>& videoOutputSettings() const { return m_videoSettings; }
    const std::optional<AudioOutputSettings>& audioOutputSettings() const { return m_audioSettings; }

    // The track's name, which players and editors show ("Microphone"); set before writing
    // starts. Empty: the container's default.
    const QString& trackName() const { return m_trackName; }
    void setTrackName(QString name) { m_trackName = std::move(name); }

    // A live source keeps the queue short, so that what is queued is never old.
    bool expectsMediaDataInRealTime() const { return m_realTime; }
    void setExpectsMediaDataInRealTime(bool realTime) { m_realTime = realTime; }

    bool isReadyForMoreMediaData() const;
    // Audio inputs: queues the samples for encoding. False when the input is not ready, the
    // writer is not writing or no session has started.
    bool append(const SampleBuffer& sampleBuffer);
    // Video inputs: the last appended picture again at a later time, for a screen that has
    // not changed. False when not ready or when no picture was appended.
    bool repeatLastPicture(MediaTime presentationTime);
    // No more appends. A video track shows its last picture once more at repeatLastPictureAt
    // when that is valid and later, so that it lasts until the end of the recording.
    void markAsFinished(MediaTime repeatLastPictureAt = MediaTime::invalid());

private:
    friend class MediaWriter;
    friend class PixelBufferAdaptor;

    // MediaWriter: creates the encoder when writing starts (throws Error), waits for it or
    // stops it.
    void startEncoding(const std::shared_ptr<MovieMuxer>& muxer);
    void waitUntilEncoded();
    void requestAbortEncoding();
    void abortEncoding();

    bool appendImage(const PixelBufferRef& image, MediaTime presentationTime);
    // The time from the session start, or nothing while no session runs.
    std::optional<MediaTime> sessionOffset(MediaTime presentationTime) const;

    std::optional<VideoOutputSettings> m_videoSettings;
    std::optional<AudioOutputSettings> m_audioSettings;
    // Video inputs: the images that the pixel buffer adaptor expects.
    std::optional<SourcePixelBufferAttributes> m_sourceImages;
    QString m_trackName;
    std::atomic<bool> m_realTime = false;
    std::atomic<bool> m_finished = false;
    std::shared_ptr<MovieMuxer> m_muxer;
    std::unique_ptr<VideoEncoder> m_video;
    std::unique_ptr<AudioEncoder> m_audio;
    std::mutex m_appendMutex;
    int64_t m_lastVideoPts = INT64_MIN;
};

} // namespace ravelt
