#pragma once

#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MovieMuxer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/TrackEncoder.h"
#include "platform/media/VideoFrameConverter.h"

#include <memory>

namespace ravelt {

// The video track: converts and encodes appended images on the track's own thread.
class VideoEncoder {
public:
    static constexpr AVRational kTimeBase{1, 90000};

    // Adds the track's stream to the muxer and opens the encoder. Throws Error.
    VideoEncoder(std::shared_ptr<MovieMuxer> muxer, const VideoOutputSettings& settings, size_t capacity);

    bool hasRoom() const { return m_encoder->hasRoom(); }
    // pts in kTimeBase from the session start.
    bool append(PixelBufferRef image, int64_t pts);
    void finish() { m_encoder->finish(); }
    void waitUntilDone() { m_encoder->waitUntilDone(); }
    void abort() { m_encoder->abort(); }

private:
    void encodeImage(const PixelBuffer& image, int64_t pts);

    std::shared_ptr<MovieMuxer> m_muxer;
    int m_streamIndex = -1;
    std::unique_ptr<VideoFrameConverter> m_converter;
    bool m_tracksFrameColors = false;
    int64_t m_defaultFrameDuration = 0;
    int64_t m_lastEncodedPts = AV_NOPTS_VALUE;
    // Declared last: its thread is stopped before the members it uses go away.
    std::unique_ptr<TrackEncoder> m_encoder;
};

} // namespace ravelt
