#include "RecordedMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace ravelt::test {

namespace {

struct Decoder {
    int streamIndex = 0;
    AVCodecContext* codec = nullptr;
    AVRational timeBase{};
    bool isVideo = false;
    size_t trackIndex = 0;
    // Video
    SwsContext* scaler = nullptr;
    QImage previous;
    int64_t middleIndex = 0;
    // Audio
    SwrContext* resampler = nullptr;
    std::vector<std::vector<float>> samples;
    bool started = false;
};

double seconds(int64_t pts, AVRational timeBase)
{
    return pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(timeBase);
}

void takeVideoFrame(Decoder& decoder, const AVFrame* frame, RecordedVideoTrack& track)
{
    QImage image(frame->width, frame->height, QImage::Format_RGB888);
    decoder.scaler = sws_getCachedContext(decoder.scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                          nullptr, nullptr);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(decoder.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);

    const double time = seconds(frame->best_effort_timestamp, decoder.timeBase);
    if (track.frameCount == 0)
        track.startSeconds = time;
    else if (track.frameCount == 1 || time - track.endSeconds < track.shortestFrameInterval)
        track.shortestFrameInterval = time - track.endSeconds;
    track.endSeconds = time;
    if (track.frameCount > 0 && image != decoder.previous)
        ++track.changedFrameCount;
    ++track.frameCount;
    if (track.frameCount - 1 <= decoder.middleIndex)
        track.middleFrame = image;
    decoder.previous = image;
}

void takeAudioFrame(Decoder& decoder, const AVFrame* frame, RecordedAudioTrack& track)
{
    if (!decoder.started) {
        track.startSeconds = seconds(frame->best_effort_timestamp, decoder.timeBase);
        decoder.started = true;
    }
    const int channels = frame->ch_layout.nb_channels;
    if (!decoder.resampler) {
        AVChannelLayout layout = frame->ch_layout;
        swr_alloc_set_opts2(&decoder.resampler, &layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate, &layout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        swr_init(decoder.resampler);
        decoder.samples.resize(size_t(channels));
    }
    std::vector<std::vector<float>> converted(size_t(channels), std::vector<float>(size_t(frame->nb_samples)));
    std::vector<uint8_t*> out;
    for (auto& channel : converted)
        out.push_back(reinterpret_cast<uint8_t*>(channel.data()));
    const int count = swr_convert(decoder.resampler, out.data(), frame->nb_samples,
                                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    for (int c = 0; c < channels; ++c)
        decoder.samples[size_t(c)].insert(decoder.samples[size_t(c)].end(), converted[size_t(c)].begin(),
                                          converted[size_t(c)].begin() + std::max(count, 0));
    track.frameCount += std::max(count, 0);
}

void describeTone(const std::vector<std::vector<float>>& channels, int sampleRate, RecordedAudioTrack& track)
{
    for (const auto& samples : channels) {
        // Skip the encoder's start-up and any fade-in; count a crossing only when the signal
        // swings past a threshold, so that coding noise around zero adds none.
        const size_t first = std::min(samples.size(), size_t(sampleRate / 2));
        constexpr float threshold = 0.05f;
        int crossings = 0;
        int side = 0;
        double energy = 0;
        for (size_t i = first; i < samples.size(); ++i) {
            const float value = samples[i];
            const int now = value > threshold ? 1 : value < -threshold ? -1 : 0;
            if (now != 0 && now != side) {
                if (side != 0)
                    ++crossings;
                side = now;
            }
            energy += double(value) * value;
        }
        const size_t used = samples.size() - first;
        track.frequency.push_back(used ? crossings / 2.0 / (double(used) / sampleRate) : 0);
        track.level.push_back(used ? std::sqrt(energy / double(used)) : 0);
    }
}

} // namespace

RecordedMovie readRecordedMovie(const QString& path)
{
    RecordedMovie movie;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return movie;
    avformat_find_stream_info(context, nullptr);
    movie.opened = true;
    movie.formatName = QString::fromUtf8(context->iformat->name);
    if (const AVDictionaryEntry* brand = av_dict_get(context->metadata, "major_brand", nullptr, 0))
        movie.majorBrand = QString::fromUtf8(brand->value);

    std::vector<std::unique_ptr<Decoder>> decoders(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO && parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            continue;
        auto decoder = std::make_unique<Decoder>();
        decoder->streamIndex = int(i);
        decoder->codec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder->codec, parameters);
        decoder->codec->pkt_timebase = context->streams[i]->time_base;
        if (avcodec_open2(decoder->codec, codec, nullptr) < 0)
            continue;
        decoder->timeBase = context->streams[i]->time_base;
        decoder->isVideo = parameters->codec_type == AVMEDIA_TYPE_VIDEO;
        decoder->middleIndex = context->streams[i]->nb_frames / 2;
        const QString codecName = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
        if (decoder->isVideo) {
            decoder->trackIndex = movie.video.size();
            RecordedVideoTrack track;
            track.codecName = codecName;
            track.width = parameters->width;
            track.height = parameters->height;
            movie.video.push_back(track);
        } else {
            decoder->trackIndex = movie.audio.size();
            RecordedAudioTrack track;
            track.codecName = codecName;
            track.sampleRate = parameters->sample_rate;
            track.channels = parameters->ch_layout.nb_channels;
            movie.audio.push_back(track);
        }
        decoders[i] = std::move(decoder);
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](Decoder& decoder) {
        while (avcodec_receive_frame(decoder.codec, frame) == 0) {
            if (decoder.isVideo)
                takeVideoFrame(decoder, frame, movie.video[decoder.trackIndex]);
            else
                takeAudioFrame(decoder, frame, movie.audio[decoder.trackIndex]);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(context, packet) >= 0) {
        if (Decoder* decoder = decoders[size_t(packet->stream_index)].get()) {
            avcodec_send_packet(decoder->codec, packet);
            drain(*decoder);
        }
        av_packet_unref(packet);
    }
    for (auto& decoder : decoders) {
        if (!decoder)
            continue;
        avcodec_send_packet(decoder->codec, nullptr);
        drain(*decoder);
        if (!decoder->isVideo)
            describeTone(decoder->samples, decoder->codec->sample_rate, movie.audio[decoder->trackIndex]);
        sws_freeContext(decoder->scaler);
        swr_free(&decoder->resampler);
        avcodec_free_context(&decoder->codec);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&context);
    return movie;
}

} // namespace ravelt::test
