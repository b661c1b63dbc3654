#include "platform/media/TrackEncoder.h"

namespace ravelt {

TrackEncoder::TrackEncoder(std::shared_ptr<MovieMuxer> muxer, AVCodecContext* codec, int streamIndex,
                           size_t capacity)
    : m_muxer(std::move(muxer))
    , m_codec(codec)
    , m_streamIndex(streamIndex)
    , m_capacity(capacity)
    , m_packet(av_packet_alloc())
{
    m_thread = std::thread([this] { run(); });
}

TrackEncoder::~TrackEncoder()
{
    abort();
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
}

bool TrackEncoder::hasRoom() const
{
    std::lock_guard guard(m_mutex);
    return !m_finished && m_work.size() < m_capacity;
}

bool TrackEncoder::submit(std::function<void()> work)
{
    {
        std::lock_guard guard(m_mutex);
        if (m_finished || m_work.size() >= m_capacity)
            return false;
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
    return true;
}

void TrackEncoder::finish(std::function<void()> lastWork)
{
    {
        std::lock_guard guard(m_mutex);
        if (m_finished)
            return;
        if (lastWork)
            m_work.push_back(std::move(lastWork));
        m_work.push_back([this] { encode(nullptr); });
        m_finished = true;
    }
    m_wake.notify_one();
}

void TrackEncoder::waitUntilDone()
{
    std::lock_guard guard(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void TrackEncoder::abort()
{
    {
        std::lock_guard guard(m_mutex);
        m_finished = true;
        m_aborted = true;
        m_work.clear();
    }
    m_wake.notify_one();
    waitUntilDone();
}

void TrackEncoder::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_aborted || !m_work.empty() || m_finished; });
            if (m_aborted || m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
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
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0) {
            m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not encode"), result));
            return;
        }
        if (m_packet->duration == 0)
            m_packet->duration = m_packetDuration;
        repairDecodingTime(m_packet);
        m_muxer->writePacket(m_packet, m_codec->time_base, m_streamIndex);
        av_packet_unref(m_packet);
        std::lock_guard guard(m_mutex);
        if (m_aborted)
            return;
    }
}

} // namespace ravelt
