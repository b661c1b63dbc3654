#include "platform/media/MovieMuxer.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace ravelt {

namespace {

const QString kErrorDomain = QStringLiteral("ravelt.MediaWriter");

} // namespace

Error MovieMuxer::makeError(const QString& what, int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return Error(kErrorDomain, averror, QStringLiteral("%1: %2").arg(what, QString::fromUtf8(text)));
}

MovieMuxer::MovieMuxer(QString path, Container container)
    : m_path(std::move(path))
    , m_container(container)
{
    const char* format = container == Container::MPEG4 ? "mp4" : "mov";
    const int result = avformat_alloc_output_context2(&m_context, nullptr, format, m_path.toUtf8().constData());
    if (result < 0 || !m_context)
        throw makeError(QStringLiteral("Could not create the movie writer"), result < 0 ? result : AVERROR(ENOMEM));
}

MovieMuxer::~MovieMuxer()
{
    abandon();
    avformat_free_context(m_context);
}

bool MovieMuxer::needsGlobalHeader() const
{
    return m_context->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream* MovieMuxer::addStream()
{
    return avformat_new_stream(m_context, nullptr);
}

void MovieMuxer::open()
{
    std::lock_guard guard(m_mutex);
    int result = avio_open(&m_context->pb, m_path.toUtf8().constData(), AVIO_FLAG_WRITE);
    if (result < 0)
        throw makeError(QStringLiteral("Could not create the movie file"), result);
    m_open = true;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+write_colr", 0);
    result = avformat_write_header(m_context, &options);
    av_dict_free(&options);
    if (result < 0) {
        closeLocked();
        throw makeError(QStringLiteral("Could not write the movie header"), result);
    }
}

void MovieMuxer::writePacket(AVPacket* packet, AVRational encoderTimeBase, int streamIndex)
{
    std::lock_guard guard(m_mutex);
    if (!m_open || m_closed || m_error) {
        av_packet_unref(packet);
        return;
    }
    AVStream* stream = m_context->streams[streamIndex];
    packet->stream_index = streamIndex;
    av_packet_rescale_ts(packet, encoderTimeBase, stream->time_base);
    const int result = av_interleaved_write_frame(m_context, packet);
    if (result < 0)
        m_error = makeError(QStringLiteral("Could not write to the movie file"), result);
}

void MovieMuxer::adoptColorTags(int streamIndex, AVColorPrimaries primaries,
                                AVColorTransferCharacteristic transfer, AVColorSpace matrix)
{
    std::lock_guard guard(m_mutex);
    AVCodecParameters* parameters = m_context->streams[streamIndex]->codecpar;
    if (parameters->color_primaries == AVCOL_PRI_UNSPECIFIED)
        parameters->color_primaries = primaries;
    if (parameters->color_trc == AVCOL_TRC_UNSPECIFIED)
        parameters->color_trc = transfer;
    if (parameters->color_space == AVCOL_SPC_UNSPECIFIED)
        parameters->color_space = matrix;
}

void MovieMuxer::finish()
{
    std::lock_guard guard(m_mutex);
    if (!m_open || m_closed)
        return;
    if (!m_error) {
        const int result = av_write_trailer(m_context);
        if (result < 0)
            m_error = makeError(QStringLiteral("Could not finish the movie file"), result);
    }
    closeLocked();
}

void MovieMuxer::abandon()
{
    std::lock_guard guard(m_mutex);
    if (m_open && !m_closed)
        closeLocked();
}

void MovieMuxer::closeLocked()
{
    m_closed = true;
    if (!m_context->pb)
        return;
    avio_flush(m_context->pb);
    const int ioError = m_context->pb->error;
    const int result = avio_closep(&m_context->pb);
    if (!m_error && (ioError < 0 || result < 0))
        m_error = makeError(QStringLiteral("Could not write to the movie file"), ioError < 0 ? ioError : result);
}

void MovieMuxer::fail(const Error& error)
{
    std::lock_guard guard(m_mutex);
    if (!m_error)
        m_error = error;
}

bool MovieMuxer::hasFailed() const
{
    std::lock_guard guard(m_mutex);
    return m_error.has_value();
}

std::optional<Error> MovieMuxer::error() const
{
    std::lock_guard guard(m_mutex);
    return m_error;
}

void MovieMuxer::setSessionStart(MediaTime time)
{
    std::lock_guard guard(m_mutex);
    m_sessionStart = time;
}

MediaTime MovieMuxer::sessionStart() const
{
    std::lock_guard guard(m_mutex);
    return m_sessionStart;
}

} // namespace ravelt
