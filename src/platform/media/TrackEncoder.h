#pragma once

#include "platform/media/MovieMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ravelt {

// One track's encoder, running on its own thread behind a small bounded queue of work. The
// producer never waits: a full queue refuses the work, which is what "not ready for more
// media data" means, so a slow encoder costs dropped frames, not a stalled capture.
class TrackEncoder {
public:
    // Takes ownership of an opened codec context whose packets go to the muxer's stream.
    TrackEncoder(std::shared_ptr<MovieMuxer> muxer, AVCodecContext* codec, int streamIndex, size_t capacity);
    ~TrackEncoder();
    TrackEncoder(const TrackEncoder&) = delete;
    TrackEncoder& operator=(const TrackEncoder&) = delete;

    AVCodecContext* codec() const { return m_codec; }
    MovieMuxer& muxer() const { return *m_muxer; }
    int streamIndex() const { return m_streamIndex; }

    bool hasRoom() const;
    // Queues the work unless the queue is full or finished.
    bool submit(std::function<void()> work);

    // On the encoder thread: encodes one frame, or drains the encoder for nullptr.
    void encode(const AVFrame* frame);
    // On the encoder thread: the duration given to packets that the encoder leaves without
    // one; the movie muxer needs it for the last sample of a track.
    void setPacketDuration(int64_t duration) { m_packetDuration = duration; }

    // No more work is accepted; what is queued is done, then lastWork, then the encoder is
    // drained and the thread ends.
    void finish(std::function<void()> lastWork = {});
    void waitUntilDone();
    // Drops the queued work and ends the thread without draining the encoder.
    void abort();

private:
    void run();
    void repairDecodingTime(AVPacket* packet);

    std::shared_ptr<MovieMuxer> m_muxer;
    AVCodecContext* m_codec;
    int m_streamIndex;
    size_t m_capacity;
    AVPacket* m_packet;
    int64_t m_packetDuration = 0;
    int64_t m_lastDecodingTime = AV_NOPTS_VALUE;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_finished = false;
    bool m_aborted = false;

    std::mutex m_joinMutex;
    std::thread m_thread;
};

} // namespace ravelt
