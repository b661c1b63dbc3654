/*
 * Reads a movie file back for tests in three independent ways. probeMovie runs libavformat's
 * demuxer: it fills one ProbedStream per track from the codec parameters, then walks every packet
 * for sizes, key flags and times, and for H.264 or HEVC also NAL unit types and user data SEI
 * texts. codedFrameRate and firstFrameAlphaRow share decodeFirstVideoFrame, which opens its own
 * demuxer and decoder. topLevelBoxTypes and readMovieBoxes read the box structure with plain file
 * reads, and MovieBox::all, first and field navigate the tree that readBoxes builds. Every entry
 * point opens the file itself and keeps no state between calls.
 */
#include "MovieFileProbe.h"

#include <QFile>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <functional>
#include <limits>

namespace ravelt::test {

// Takes the widest gap between consecutive key frame indices and the run from the last key frame
// to the end. Keys at 0, 30 and 60 among 100 packets give gaps 30 and 30 and a tail of 40, so the
// result is 40. No key frames gives 0.
int64_t ProbedStream::longestKeyFrameInterval() const
{
    int64_t longest = 0;
    for (size_t i = 1; i < keyFrameIndices.size(); ++i)
        longest = std::max(longest, keyFrameIndices[i] - keyFrameIndices[i - 1]);
    if (!keyFrameIndices.empty())
        longest = std::max(longest, packetCount - keyFrameIndices.back());
    return longest;
}

// Copies the matching streams in the movie's stream order.
std::vector<ProbedStream> ProbedMovie::streamsOfType(const QString& mediaType) const
{
    std::vector<ProbedStream> result;
    for (const ProbedStream& stream : streams)
        if (stream.mediaType == mediaType)
            result.push_back(stream);
    return result;
}

namespace {

// libav's name lookups return null for values they don't know, and a null pointer becomes a null
// QString.
QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// A value of an SEI message's header: bytes of 255 add up until one below it ends the value.
int seiHeaderValue(const std::string& payload, size_t& at)
{
    int value = 0;
    // Bytes ff ff 05 give 255 + 255 + 5 = 515, and `at` ends past all three. The result is -1 when
    // the payload ends before a byte below 255.
    while (at < payload.size() && uint8_t(payload[at]) == 0xff)
        value += 0xff, ++at;
    return at < payload.size() ? value + uint8_t(payload[at++]) : -1;
}

// The texts of an SEI NAL unit's unregistered user data messages (after their 16-byte UUID),
// where encoders state the settings they encoded with.
void noteUserDataTexts(ProbedStream& stream, const uint8_t* unit, size_t size, size_t headerSize)
{
    std::string payload; // without the emulation prevention bytes, each a 3 after two zeros
    int zeros = 0;
    // Starts after the NAL unit header, which is 1 byte in H.264 and 2 in HEVC.
    for (size_t i = headerSize; i < size; ++i) {
        // A 3 is dropped only after two or more zero bytes, and dropping it resets the count, so
        // 00 00 03 01 becomes 00 00 01.
        if (unit[i] == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        zeros = unit[i] == 0 ? zeros + 1 : 0;
        payload.push_back(char(unit[i]));
    }
    // The 0x80 byte is the trailing stop bit with its padding, which ends the SEI messages.
    for (size_t at = 0; at < payload.size() && uint8_t(payload[at]) != 0x80;) {
        const int type = seiHeaderValue(payload, at);
        const int length = seiHeaderValue(payload, at);
        // A message whose length runs past the payload stops the reading of any messages after it.
        if (type < 0 || length < 0 || at + size_t(length) > payload.size())
            return;
        // Type 5 is the unregistered user data message, and it needs more than its 16-byte UUID to
        // carry any text.
        if (type == 5 && length > 16) {
            const std::string text = payload.substr(at + 16, size_t(length) - 16);
            // The text is cut at its first NUL byte, if it has one.
            stream.userDataTexts.push_back(text.substr(0, text.find('\0')));
        }
        at += size_t(length);
    }
}

// Packets hold NAL units each after its size in four bytes, as the movie writer stores them.
void noteNalUnits(ProbedStream& stream, AVCodecID codec, const AVPacket* packet)
{
    const bool hevc = codec == AV_CODEC_ID_HEVC;
    for (int offset = 0; offset + 4 < packet->size;) {
        const uint32_t size = qFromBigEndian<quint32>(packet->data + offset);
        const uint8_t* unit = packet->data + offset + 4;
        // HEVC keeps the unit type in bits 1 to 6 of the first header byte, and H.264 keeps it in
        // the low 5 bits. The loop condition guarantees this first byte exists.
        const int type = hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        stream.nalUnitTypesInPackets.insert(type);
        // 39 is HEVC's prefix SEI and 6 is H.264's SEI. They are parsed only when the whole unit
        // lies inside the packet.
        if (type == (hevc ? 39 : 6) && offset + 4 + int64_t(size) <= packet->size)
            noteUserDataTexts(stream, unit, size, hevc ? 2 : 1);
        // A size that reaches past the packet's end ends the loop at the next check.
        offset += 4 + int(size);
    }
}

// The tag's low byte is its first character.
QString tagText(uint32_t tag)
{
    QString result;
    for (int i = 0; i < 4; ++i)
        result.append(QChar(char((tag >> (8 * i)) & 0xff)));
    return result;
}

} // namespace

// When the file does not open, the result keeps `opened` false and has no streams.
ProbedMovie probeMovie(const QString& path)
{
    ProbedMovie movie;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return movie;
    // Fills the codec parameters for containers whose headers leave them incomplete, before the
    // streams are described.
    avformat_find_stream_info(context, nullptr);
    movie.opened = true;
    if (const AVDictionaryEntry* brand = av_dict_get(context->metadata, "major_brand", nullptr, 0))
        movie.majorBrand = text(brand->value);
    // The container's duration is in AV_TIME_BASE units (microseconds). A missing or non-positive
    // duration becomes 0.
    movie.durationSeconds = context->duration > 0 ? double(context->duration) / AV_TIME_BASE : 0;

    // These sentinels let the first packet with a time set both the minimum and the maximum.
    std::vector<int64_t> firstPts(context->nb_streams, std::numeric_limits<int64_t>::max());
    std::vector<int64_t> endPts(context->nb_streams, std::numeric_limits<int64_t>::min());
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* p = context->streams[i]->codecpar;
        ProbedStream stream;
        stream.mediaType = text(av_get_media_type_string(p->codec_type));
        stream.codecName = text(avcodec_get_name(p->codec_id));
        stream.codecTag = tagText(p->codec_tag);
        stream.profile = text(avcodec_profile_name(p->codec_id, p->profile));
        stream.level = p->level;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO)
            stream.pixelFormat = text(av_get_pix_fmt_name(AVPixelFormat(p->format)));
        stream.colorPrimaries = text(av_color_primaries_name(p->color_primaries));
        stream.colorTransfer = text(av_color_transfer_name(p->color_trc));
        stream.colorSpace = text(av_color_space_name(p->color_space));
        stream.width = p->width;
        stream.height = p->height;
        stream.hasHDR10Metadata =
            av_stream_get_side_data(context->streams[i], AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr)
            && av_stream_get_side_data(context->streams[i], AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr);
        stream.sampleRate = p->sample_rate;
        stream.channels = p->ch_layout.nb_channels;
        movie.streams.push_back(stream);
    }

    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const int index = packet->stream_index;
        // movie.streams holds one entry for each context stream in the same order, so the packet's
        // stream index selects its ProbedStream.
        ProbedStream& stream = movie.streams[size_t(index)];
        // The key frame's index is the packet's ordinal within its own stream, taken before
        // counting it, so a stream's first packet is 0.
        if (packet->flags & AV_PKT_FLAG_KEY)
            stream.keyFrameIndices.push_back(stream.packetCount);
        ++stream.packetCount;
        stream.byteCount += packet->size;
        const AVCodecID codec = context->streams[index]->codecpar->codec_id;
        if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC)
            noteNalUnits(stream, codec, packet);
        if (packet->pts != AV_NOPTS_VALUE) {
            // For example, a pts of 1536 in a 1/15360 time base is 0.1 seconds.
            stream.presentationSeconds.push_back(double(packet->pts) * av_q2d(context->streams[index]->time_base));
            firstPts[size_t(index)] = std::min(firstPts[size_t(index)], packet->pts);
            // Adding the duration counts the length of the last packet too.
            endPts[size_t(index)] = std::max(endPts[size_t(index)], packet->pts + packet->duration);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        // A stream without packets keeps its start and duration at 0.
        if (movie.streams[i].packetCount == 0)
            continue;
        const AVStream* stream = context->streams[i];
        const double base = av_q2d(stream->time_base);
        // Where the track's edit starts it, when the container says: the sound encoder's
        // priming packet comes before.
        movie.streams[i].startSeconds =
            double(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : firstPts[i]) * base;
        // The track's own duration when the container gives one: packets of reordered video
        // carry none.
        movie.streams[i].durationSeconds =
            stream->duration > 0 ? double(stream->duration) * base : double(endPts[i] - firstPts[i]) * base;
    }
    avformat_close_input(&context);
    return movie;
}

namespace {

// Decodes the first video frame and hands it to `use` with the decoder that read it; false when
// there is none.
bool decodeFirstVideoFrame(const QString& path, const std::function<void(const AVCodecContext&, const AVFrame&)>& use)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(context, nullptr);
    bool decoded = false;
    // Takes the stream libavformat ranks best among the video streams, and fails when there is
    // none.
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters* parameters = context->streams[index]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, parameters);
        avcodec_open2(codec, decoder, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // A decoder with delay answers EAGAIN until it has enough packets, so the loop keeps
        // feeding packets of that stream until a frame comes out or the file ends.
        while (!decoded && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
                decoded = avcodec_receive_frame(codec, frame) >= 0;
            av_packet_unref(packet);
        }
        // The decoder and the frame are freed right after this call, so `use` must copy out what
        // it needs.
        if (decoded)
            use(*codec, *frame);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
    avformat_close_input(&context);
    return decoded;
}

} // namespace

double codedFrameRate(const QString& path)
{
    double rate = 0;
    decodeFirstVideoFrame(path, [&](const AVCodecContext& codec, const AVFrame&) {
        // A rate with a zero numerator or denominator leaves the result at 0.
        if (codec.framerate.num > 0 && codec.framerate.den > 0)
            rate = av_q2d(codec.framerate);
    });
    return rate;
}

std::vector<int> firstFrameAlphaRow(const QString& path)
{
    std::vector<int> alpha;
    decodeFirstVideoFrame(path, [&](const AVCodecContext&, const AVFrame& frame) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
        // Only alpha planes deeper than 8 bits are read, because the row is taken as 16-bit
        // samples of plane 3.
        if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) && descriptor->nb_components == 4
            && descriptor->comp[3].depth > 8) {
            const auto* row = reinterpret_cast<const uint16_t*>(frame.data[3]);
            // Adding half the maximum rounds to nearest. At depth 16, 32768 becomes 512; at depth
            // 10, every sample stays the same.
            const int maximum = (1 << descriptor->comp[3].depth) - 1;
            for (int x = 0; x < frame.width; ++x)
                alpha.push_back((row[x] * 1023 + maximum / 2) / maximum);
        }
    });
    return alpha;
}

std::vector<std::string> topLevelBoxTypes(const QString& path)
{
    std::vector<std::string> types;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return types;
    // Reads 16 bytes so that a 64-bit size (size field 1) is at hand in bytes 8 to 15.
    for (qint64 offset = 0; offset + 8 <= file.size();) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        uint64_t size = qFromBigEndian<quint32>(header.constData());
        if (size == 1)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        types.push_back(header.mid(4, 4).toStdString());
        // A size of 0 (box to end of file) or any size below 8 stops the walk after recording that
        // box's type.
        if (size < 8)
            break;
        offset += qint64(size);
    }
    return types;
}

namespace {

// Boxes whose payload is nothing but child boxes.
bool isContainer(const QByteArray& type)
{
    for (const char* name : {"moov", "trak", "mdia", "minf", "stbl", "edts", "udta", "dinf", "mvex", "moof", "traf"})
        if (type == name)
            return true;
    return false;
}

void readBoxes(QFile& file, qint64 offset, qint64 end, std::vector<MovieBox>& boxes)
{
    // Reading a level stops at the first header that doesn't fit, and keeps the boxes read before
    // it.
    while (offset + 8 <= end) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return;
        uint64_t size = qFromBigEndian<quint32>(header.constData());
        qint64 headerSize = 8;
        // A 64-bit size is used only when all 16 header bytes were read.
        if (size == 1 && header.size() == 16) {
            size = qFromBigEndian<quint64>(header.constData() + 8);
            headerSize = 16;
        } else if (size == 0) {
            // A size of 0 means the box runs to the end of its enclosing range.
            size = uint64_t(end - offset);
        }
        // A box smaller than its own header, or larger than its parent, ends this level.
        if (size < uint64_t(headerSize) || size > uint64_t(end - offset))
            return;
        MovieBox box;
        const QByteArray type = header.mid(4, 4);
        box.type = type.toStdString();
        if (isContainer(type)) {
            readBoxes(file, offset + headerSize, offset + qint64(size), box.children);
        } else if (type != "mdat" && type != "free") {
            file.seek(offset + headerSize);
            box.payload = file.read(qint64(size) - headerSize);
        }
        boxes.push_back(std::move(box));
        offset += qint64(size);
    }
}

} // namespace

// The path is split at its first slash. For "trak/mdia/hdlr", each "trak" child is searched for
// "mdia/hdlr", and the matches are collected depth first, in file order.
std::vector<const MovieBox*> MovieBox::all(const std::string& path) const
{
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    std::vector<const MovieBox*> found;
    for (const MovieBox& child : children) {
        if (child.type != head)
            continue;
        if (slash == std::string::npos) {
            found.push_back(&child);
        } else {
            const std::vector<const MovieBox*> below = child.all(path.substr(slash + 1));
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    return found;
}

const MovieBox* MovieBox::first(const std::string& path) const
{
    const std::vector<const MovieBox*> found = all(path);
    return found.empty() ? nullptr : found.front();
}

// Bytes 00 00 02 58 at offset 0, read as 4 bytes, give 600.
uint64_t MovieBox::field(int offset, int bytes) const
{
    if (offset < 0 || offset + bytes > payload.size())
        return 0;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | uint8_t(payload[offset + i]);
    return value;
}

// When the file does not open, the root has no children. The root's own type and payload are
// always empty.
MovieBox readMovieBoxes(const QString& path)
{
    MovieBox root;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        readBoxes(file, 0, file.size(), root.children);
    return root;
}

} // namespace ravelt::test
