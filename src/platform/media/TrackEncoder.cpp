#include "platform/media/TrackEncoder.h"

namespace ravelt {

TrackEncoder::TrackEncoder(std::shared_ptr<MovieMuxer> muxer, AVCodecContext* codec, int streamIndex,
                           size_t capacity)
    : m_muxer(std::move(muxer))
    , m_codec(codec)
    , m_streamIndex(streamIndex)
    , m_packet(av_packet_alloc())
    , m_held(av_packet_alloc())
    , m_work(capacity)
{
}

TrackEncoder::~TrackEncoder()
{
    m_work.abort();
    av_packet_free(&m_packet);
    av_packet_free(&m_held);
    av_bsf_free(&m_filter);
    avcodec_free_context(&m_codec);
}

void TrackEncoder::finish(std::function<void()> lastWork)
{
    m_work.finish([this, lastWork = std::move(lastWork)] {
        if (lastWork)
            lastWork();
        encode(nullptr);
    });
}

int TrackEncoder::filterPacket(AVPacket* packet)
{
    int result = av_bsf_send_packet(m_filter, packet);
    if (result >= 0)
        result = av_bsf_receive_packet(m_filter, packet);
    else
        av_packet_unref(packet);
    return result;
}

void TrackEncoder::repairDecodingTime(AVPacket* packet)
{
    // libx265 leaves the decoding time of a lone flushed frame uninitialised.
    const int64_t tenSeconds = int64_t(m_codec->time_base.den) * 10 / std::max(1, m_codec->time_base.num);
    const bool plausible = packet->dts != AV_NOPTS_VALUE
                           && (packet->pts == AV_NOPTS_VALUE
                               || (packet->dts <= packet->pts && packet->pts - packet->dts <= tenSeconds))
                           && (m_lastDecodingTime == AV_NOPTS_VALUE || packet->dts > m_lastDecodingTime);
    if (!plausible && packet->pts != AV_NOPTS_VALUE)
        packet->dts = m_lastDecodingTime == AV_NOPTS_VALUE ? packet->pts : m_lastDecodingTime + 1;
    m_lastDecodingTime = packet->dts;
}

void TrackEncoder::writeHeld(int64_t nextDecodingTime)
{
    if (m_held->size == 0)
        return;
    if (m_held->dts != AV_NOPTS_VALUE && nextDecodingTime != AV_NOPTS_VALUE && nextDecodingTime > m_held->dts)
        m_held->duration = nextDecodingTime - m_held->dts;
    m_muxer->writePacket(m_held, m_codec->time_base, m_streamIndex);
    av_packet_unref(m_held);
}

void TrackEncoder::warmUp(const AVFrame* frame)
{
    m_warmedUp = true;
    m_keyFrameDue = true;
    if (avcodec_send_frame(m_codec, frame) < 0)
        return;
    while (avcodec_receive_packet(m_codec, m_packet) >= 0)
        av_packet_unref(m_packet);
}

void TrackEncoder::encode(const AVFrame* frame)
{
    if (m_muxer->hasFailed())
        return;
    int result;
    if (frame && m_keyFrameDue) {
        // The encoder's pictures so far were the warm-up's, which no reader sees.
        AVFrame* keyFrame = av_frame_clone(frame);
        if (keyFrame)
            keyFrame->pict_type = AV_PICTURE_TYPE_I;
        result = keyFrame ? avcodec_send_frame(m_codec, keyFrame) : AVERROR(ENOMEM);
        av_frame_free(&keyFrame);
        m_keyFrameDue = false;
    } else {
        result = avcodec_send_frame(m_codec, frame);
    }
    if (result < 0) {
        m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not encode"), result));
        return;
    }
    if (m_packetsInFrameOrder && frame && frame->pts != AV_NOPTS_VALUE)
        m_framesInEncoder.push_back(frame->pts);
    for (;;) {
        result = avcodec_receive_packet(m_codec, m_packet);
        if (result == AVERROR_EOF)
            writeHeld(AV_NOPTS_VALUE); // the last: its own duration
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result >= 0 && m_warmedUp && m_packet->pts != AV_NOPTS_VALUE && m_packet->pts < 0) {
            av_packet_unref(m_packet);
            continue;
        }
        if (result >= 0 && m_filter)
            result = filterPacket(m_packet);
        if (result == AVERROR(EAGAIN))
            continue;
        if (result < 0) {
            m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not encode"), result));
            return;
        }
        if (m_packet->duration == 0)
            m_packet->duration = m_packetDuration;
        repairDecodingTime(m_packet);
        // A packet is written once the next one is known, lasting until it: a fragment of the
        // movie takes its last sample's duration from the packet, and a guess that overshoots
        // the next decoding time would make the muxer squeeze a later sample to nothing.
        writeHeld(m_packet->dts);
        av_packet_move_ref(m_held, m_packet);
        // An encoder that keeps a frame back (x265 does, one for each picture it encodes at
        // once) would otherwise keep the packet before it back as well: on a still screen,
        // where a frame comes once a second, that is seconds a crash would cost.
        while (!m_framesInEncoder.empty() && m_framesInEncoder.front() <= m_held->pts)
            m_framesInEncoder.pop_front();
        if (!m_framesInEncoder.empty() && m_held->dts == m_held->pts)
            writeHeld(m_framesInEncoder.front());
        if (m_work.isAborted())
            return;
    }
}

} // namespace ravelt
