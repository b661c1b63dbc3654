#pragma once

#include "platform/media/BoundedWorkQueue.h"
#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MovieMuxer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/ProcessorAffinity.h"
#include "platform/media/TrackEncoder.h"
#include "platform/media/VideoFrameConverter.h"

#include <memory>

namespace ravelt {

// The video track: converts appended images on one thread and encodes them on another, so
// that the two overlap. The conversion queue is the one that bounds what waits.
class VideoEncoder {
public:
    static constexpr AVRational kTimeBase{1, 90000};

    // Adds the track's stream to the muxer and opens the encoder. Throws Error.
    VideoEncoder(std::shared_ptr<MovieMuxer> muxer, const VideoOutputSettings& settings, size_t capacity);

    ~VideoEncoder();

    // Before the first append: sets up the conversion of such images, where given, and the
    // converted frames' memory and the encoder on black pictures, which the movie does not
    // show, so that the first pictures of a live source find them ready. On the conversion
    // thread: appends wait behind it.
    void warmUp(std::optional<SourcePixelBufferAttributes> images);

    bool hasRoom() const { return m_conversion.hasRoom(); }
    // pts in kTimeBase from the session start.
    bool append(PixelBufferRef image, int64_t pts);
    // The last picture again, at a later pts, for a screen that has not changed. False when
    // the queue is full.
    bool repeatLastPicture(int64_t pts);
    // No more appends; the last picture is encoded once more at repeatPts when that is given
    // and later than it. The caller keeps it at least a frame after the last picture.
    void finish(int64_t repeatPts = AV_NOPTS_VALUE);
    void waitUntilDone();
    // Drops what is queued without waiting for the frame being encoded.
    void requestAbort();
    void abort();

private:
    void convertImage(const PixelBuffer& image, int64_t pts);
    void encodeAgain(int64_t pts, bool completesFragment);
    void encodeFrame(AVFrame* frame, bool repeated);

    std::shared_ptr<MovieMuxer> m_muxer;
    // The cores that the recording may use, as the process had them when it started.
    ProcessorAffinity m_affinity = ProcessorAffinity::current();
    // Encoder thread: frames after which to put the encoder's threads back onto those cores and
    // at the process's priority.
    int m_threadConfinements = 0;
    int m_streamIndex = -1;
    std::unique_ptr<VideoFrameConverter> m_converter;
    bool m_tracksFrameColors = false;
    int64_t m_defaultFrameDuration = 0;
    int64_t m_lastEncodedPts = AV_NOPTS_VALUE;
    // Between the last two new pictures.
    int64_t m_pictureInterval = 0;
    // Conversion thread: the last converted picture and its pts.
    std::shared_ptr<AVFrame> m_lastConverted;
    int64_t m_lastConvertedPts = AV_NOPTS_VALUE;
    std::unique_ptr<TrackEncoder> m_encoder;
    // Declared last: its thread ends before the members it uses go away.
    BoundedWorkQueue m_conversion;
};

} // namespace ravelt
