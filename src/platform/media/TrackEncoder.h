#pragma once

#include "platform/media/BoundedWorkQueue.h"
#include "platform/media/MovieMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include <deque>
#include <functional>
#include <memory>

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
    BoundedWorkQueue& work() { return m_work; }

    // On the encoder thread: encodes one frame, or drains the encoder for nullptr.
    void encode(const AVFrame* frame);
    // Before the first frame: has the encoder set itself up on a picture that the movie does
    // not show, at a negative time. Its packets are dropped, now or whenever the encoder hands
    // them out, and the first frame after it starts with a key frame.
    void warmUp(const AVFrame* frame);
    // On the encoder thread: the duration given to packets that the encoder leaves without
    // one; the movie muxer needs it for the last sample of a track.
    void setPacketDuration(int64_t duration) { m_packetDuration = duration; }
    // Before the first frame: the encoder hands out packets in the order of the frames, each
    // with its frame's time. A packet is then written as soon as a later frame is in the
    // encoder, since that frame's time is where the packet ends.
    void setPacketsInFrameOrder() { m_packetsInFrameOrder = true; }
    // Before the first frame: every packet passes through this opened bitstream filter, which
    // gives one packet for each (or none), at the same times. The track encoder frees it.
    void setPacketFilter(AVBSFContext* filter) { m_filter = filter; }

    // No more work is accepted; what is queued is done, then lastWork, then the encoder is
    // drained and the thread ends.
    void finish(std::function<void()> lastWork = {});

private:
    // The packet as the filter gives it: 0, AVERROR(EAGAIN) when nothing is left of it, or the
    // filter's error.
    int filterPacket(AVPacket* packet);
    void repairDecodingTime(AVPacket* packet);
    // Writes the held packet, lasting until the next decoding time when that is known.
    void writeHeld(int64_t nextDecodingTime);

    std::shared_ptr<MovieMuxer> m_muxer;
    AVCodecContext* m_codec;
    int m_streamIndex;
    AVPacket* m_packet;
    // The packet before, written when the next one comes or the encoder is drained.
    AVPacket* m_held;
    AVBSFContext* m_filter = nullptr;
    int64_t m_packetDuration = 0;
    int64_t m_lastDecodingTime = AV_NOPTS_VALUE;
    bool m_packetsInFrameOrder = false;
    // Packets at negative times are the warm-up's; the next frame is to be a key frame.
    bool m_warmedUp = false;
    bool m_keyFrameDue = false;
    // With packets in frame order: the times of the frames in the encoder, oldest first.
    std::deque<int64_t> m_framesInEncoder;
    // Declared last: its thread ends before the members it uses go away.
    BoundedWorkQueue m_work;
};

} // namespace ravelt
