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

void TrackEncoder::encode(const AVFrame* frame)
{
    if (m_muxer->hasFailed())
        return;
    int result = avcodec_send_frame(m_codec, frame);
    if (result < 0) {
        m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not encode"), result));
        return;
    }
    for (;;) {
        result = avcodec_receive_packet(m_codec, m_packet);
        if (result == AVERROR_EOF && m_held->size > 0)
            m_muxer->writePacket(m_held, m_codec->time_base, m_streamIndex); // the last: its own duration
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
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
        if (m_held->size > 0) {
            if (m_held->dts != AV_NOPTS_VALUE && m_packet->dts > m_held->dts)
                m_held->duration = m_packet->dts - m_held->dts;
            m_muxer->writePacket(m_held, m_codec->time_base, m_streamIndex);
            av_packet_unref(m_held);
        }
        av_packet_move_ref(m_held, m_packet);
        if (m_work.isAborted())
            return;
    }
}

} // namespace ravelt
