/*
 * Decodes every video and audio stream of a recorded movie with FFmpeg and reduces each one to
 * measurements a test can check. For video these are frame timing, changed frames, a middle frame
 * and white flashes. For audio they are start and end, clicks, silences, first sound, and tone
 * frequency and level. readRecordedMovie gives each decodable stream a Decoder holding its codec
 * state and running measurements, sends each demuxed packet to its stream's decoder, and drains
 * the frames into takeVideoFrame or takeAudioFrame. After the last packet, each decoder is
 * flushed, summarised by flashes, describeTone and describeSeconds, and freed.
 * soundToPictureOffsets then pairs audio clicks with video flashes.
 */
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

// Per-stream state; trackIndex indexes movie.video or movie.audio according to isVideo, and only
// the fields for that kind are used.
struct Decoder {
    int streamIndex = 0;
    AVCodecContext* codec = nullptr;
    AVRational timeBase{};
    bool isVideo = false;
    size_t trackIndex = 0;
    // Video
    SwsContext* scaler = nullptr;
    // The last frame's picture, compared with the next one to count changed frames.
    QImage previous;
    // Half the container's frame count. Every frame up to this index overwrites middleFrame; with
    // a count of 0, only the first frame is kept.
    int64_t middleIndex = 0;
    // Per frame: its time and the part of it that is white.
    std::vector<std::pair<double, double>> whiteness;
    // Audio
    SwrContext* resampler = nullptr;
    // The start of the track, for the tone.
    std::vector<std::vector<float>> samples;
    // Set by the first audio frame, whose timestamp becomes the track's start.
    bool started = false;
    // Sample index of the last loud sample, or -1 before any.
    int64_t lastLoud = -1;
    // Index of the first sample after the last sounding one, where the current silence began.
    int64_t silentSince = 0;
};

// Absolute sample values above kLoud can start a click; those below kSilent count as silence.
constexpr float kLoud = 0.5f;
constexpr float kSilent = 0.01f;
// Only about the first 30 seconds of samples are kept for the tone measurements.
constexpr double kToneSeconds = 30;

// The part of a frame's pixels that are white, from a sparse grid.
double whiteness(const QImage& image)
{
    // Samples every fourth pixel of every fourth RGB888 row; a pixel is white when all three bytes
    // exceed 220. A 320x200 frame gives 80x50 = 4000 samples, and an empty image gives 0.
    int white = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 4) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); x += 4, ++all)
            white += line[3 * x] > 220 && line[3 * x + 1] > 220 && line[3 * x + 2] > 220;
    }
    return all ? double(white) / all : 0;
}

// Each rising crossing of half the whitest value is a flash at the midpoint of the two frames'
// times. For whiteness 0, 0, 0.8, 0.8, 0 at 0, 0.1, 0.2, 0.3, 0.4 s, the threshold is 0.4 and one
// flash falls at 0.15 s. A track never more than 1% white gives none, and the first frame can
// never start one.
std::vector<double> flashes(const std::vector<std::pair<double, double>>& whiteness)
{
    double most = 0;
    for (const auto& [time, white] : whiteness)
        most = std::max(most, white);
    std::vector<double> result;
    for (size_t i = 1; i < whiteness.size(); ++i) {
        const double threshold = most / 2;
        if (most > 0.01 && whiteness[i].second > threshold && whiteness[i - 1].second <= threshold)
            result.push_back((whiteness[i - 1].first + whiteness[i].first) / 2);
    }
    return result;
}

double seconds(int64_t pts, AVRational timeBase)
{
    // A missing timestamp counts as 0 seconds.
    return pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(timeBase);
}

void takeVideoFrame(Decoder& decoder, const AVFrame* frame, RecordedVideoTrack& track)
{
    // The converter writes whole blocks of pixels, past the end of a row whose width is not a
    // multiple of them: it gets rows of 64 pixels more and a row more than the picture has.
    QImage padded(frame->width + 64, frame->height + 1, QImage::Format_RGB888);
    // Converts whatever the decoder outputs to packed RGB24 at the same size; the cached context
    // is reused while the input stays the same.
    decoder.scaler = sws_getCachedContext(decoder.scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                          nullptr, nullptr);
    uint8_t* planes[4] = {padded.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(padded.bytesPerLine()), 0, 0, 0};
    sws_scale(decoder.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Crops the padding away so that comparisons and whiteness see only the picture.
    const QImage image = padded.copy(0, 0, frame->width, frame->height);

    const double time = seconds(frame->best_effort_timestamp, decoder.timeBase);
    // The first frame sets the start, the second seeds the shortest interval, and later frames can
    // only lower it; for times 0, 0.1 and 0.15 it becomes 0.1, then 0.05, while the longest stays
    // 0.1.
    if (track.frameCount == 0)
        track.startSeconds = time;
    else if (track.frameCount == 1 || time - track.endSeconds < track.shortestFrameInterval)
        track.shortestFrameInterval = time - track.endSeconds;
    if (track.frameCount > 0)
        track.longestFrameInterval = std::max(track.longestFrameInterval, time - track.endSeconds);
    track.endSeconds = time;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    const int64_t duration = frame->duration;
#else
    const int64_t duration = frame->pkt_duration;
#endif
    // A negative duration is clamped to 0, so the last frame then ends at its own time.
    track.shownUntilSeconds = time + seconds(std::max<int64_t>(duration, 0), decoder.timeBase);
    decoder.whiteness.emplace_back(time, whiteness(image));
    // The first frame never counts as changed.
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
    // Built once, from the first frame's layout, format and rate; it converts to planar float at
    // the same rate, and later frames go through the same setup.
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
    // A negative result (an error) is taken as no samples.
    const int frames = std::max(count, 0);
    // Checked before appending, so the kept samples can run past 30 seconds by up to one frame.
    if (decoder.samples[0].size() < size_t(kToneSeconds * frame->sample_rate))
        for (int c = 0; c < channels; ++c)
            decoder.samples[size_t(c)].insert(decoder.samples[size_t(c)].end(), converted[size_t(c)].begin(),
                                              converted[size_t(c)].begin() + frames);
    const double rate = frame->sample_rate;
    for (int i = 0; i < frames; ++i) {
        // frameCount counts samples, so index is the sample's position in the whole track.
        const int64_t index = track.frameCount + i;
        const float value = std::fabs(converted[0][size_t(i)]);
        if (value > kLoud) {
            // A loud sample starts a click only after more than half a second with no loud sample
            // (24000 samples at 48 kHz). lastLoud moves on every loud sample, so a sustained loud
            // sound gives a single click.
            if (decoder.lastLoud < 0 || index - decoder.lastLoud > int64_t(rate / 2))
                track.clickSeconds.push_back(track.startSeconds + double(index) / rate);
            decoder.lastLoud = index;
        }
        if (value >= kSilent) {
            if (track.firstSoundSeconds < 0)
                track.firstSoundSeconds = track.startSeconds + double(index) / rate;
            // A sounding sample ends the silence and records it if it lasted at least a fifth of a
            // second (9600 samples at 48 kHz).
            if (index - decoder.silentSince >= int64_t(rate / 5))
                track.silences.emplace_back(track.startSeconds + double(decoder.silentSince) / rate,
                                            track.startSeconds + double(index) / rate);
            decoder.silentSince = index + 1;
        }
    }
    track.frameCount += frames;
    // The end is derived from the sample count, not from timestamps.
    track.endSeconds = track.startSeconds + double(track.frameCount) / rate;
}

void describeTone(const std::vector<std::vector<float>>& channels, int sampleRate, RecordedAudioTrack& track)
{
    for (const auto& samples : channels) {
        // From half a second after the sound begins (past the encoder's start-up and any
        // fade-in) to where it ends, less gaps of silence; count a crossing only when the signal swings past a
        // threshold, so that coding noise around zero adds none.
        constexpr float threshold = 0.05f;
        const auto sounds = [&](size_t i) { return std::fabs(samples[i]) > threshold; };
        // Trims the quiet tail and the quiet head, then skips half a second more; if nothing
        // sounds, first equals end and both results are 0.
        size_t end = samples.size();
        while (end > 0 && !sounds(end - 1))
            --end;
        size_t first = 0;
        while (first < end && !sounds(first))
            ++first;
        first = std::min(end, first + size_t(sampleRate / 2));
        // Quiet runs of 2 ms (96 samples at 48 kHz) count as gaps.
        const size_t gap = size_t(sampleRate / 500);
        int crossings = 0;
        int side = 0;
        double energy = 0;
        size_t used = end - first;
        size_t quiet = 0;
        for (size_t i = first; i < end; ++i) {
            const float value = samples[i];
            // Samples within ±threshold are 0, so noise near zero never flips the side.
            const int now = value > threshold ? 1 : value < -threshold ? -1 : 0;
            // A crossing is counted only on a change between the two signed sides, never on
            // entering from 0.
            if (now != 0 && now != side) {
                if (side != 0)
                    ++crossings;
                side = now;
            }
            energy += double(value) * value;
            // When a quiet run reaches gap length, the whole run is taken out of used, and each
            // further quiet sample is taken out one at a time; shorter runs stay counted.
            quiet = now == 0 ? quiet + 1 : 0;
            if (quiet == gap)
                used -= gap;
            else if (quiet > gap)
                --used;
        }
        // Two crossings per cycle: 880 crossings over one counted second give 440 Hz.
        track.frequency.push_back(used ? crossings / 2.0 / (double(used) / sampleRate) : 0);
        track.level.push_back(used ? std::sqrt(energy / double(used)) : 0);
    }
}

void describeSeconds(const std::vector<float>& samples, int sampleRate, RecordedAudioTrack& track)
{
    constexpr float threshold = 0.05f;
    // Only whole seconds are measured; a final partial second is dropped.
    const size_t second = size_t(sampleRate);
    for (size_t start = 0; start + second <= samples.size(); start += second) {
        int crossings = 0;
        int side = 0;
        size_t sounding = 0;
        for (size_t i = start; i < start + second; ++i) {
            const int now = samples[i] > threshold ? 1 : samples[i] < -threshold ? -1 : 0;
            sounding += now != 0;
            if (now != 0 && now != side) {
                crossings += side != 0;
                side = now;
            }
        }
        // A window of exactly one second makes half the crossings a frequency in Hz; a second
        // where fewer than half the samples pass the threshold gives 0.
        track.frequencyBySecond.push_back(sounding * 2 >= second ? crossings / 2.0 : 0);
    }
}

} // namespace

RecordedMovie readRecordedMovie(const QString& path)
{
    RecordedMovie movie;
    AVFormatContext* context = nullptr;
    // On failure the result has opened false and no tracks.
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return movie;
    avformat_find_stream_info(context, nullptr);
    movie.opened = true;
    movie.formatName = QString::fromUtf8(context->iformat->name);
    if (const AVDictionaryEntry* brand = av_dict_get(context->metadata, "major_brand", nullptr, 0))
        movie.majorBrand = QString::fromUtf8(brand->value);

    // Indexed by stream index; streams that are not audio or video, or that cannot be decoded,
    // stay null.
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
        // A stream whose decoder does not open gets no track, so trackIndex stays consistent with
        // the pushed tracks.
        if (avcodec_open2(decoder->codec, codec, nullptr) < 0)
            continue;
        decoder->timeBase = context->streams[i]->time_base;
        decoder->isVideo = parameters->codec_type == AVMEDIA_TYPE_VIDEO;
        // Containers without a frame count give 0 here.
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
    // Takes every frame the decoder has ready; the frame is unreferenced each time so it can be
    // reused.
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
        // Packets of streams without a decoder are dropped.
        if (Decoder* decoder = decoders[size_t(packet->stream_index)].get()) {
            avcodec_send_packet(decoder->codec, packet);
            drain(*decoder);
        }
        av_packet_unref(packet);
    }
    for (auto& decoder : decoders) {
        if (!decoder)
            continue;
        // A null packet flushes the decoder, so the frames it still holds are drained.
        avcodec_send_packet(decoder->codec, nullptr);
        drain(*decoder);
        if (decoder->isVideo) {
            movie.video[decoder->trackIndex].flashSeconds = flashes(decoder->whiteness);
        } else {
            RecordedAudioTrack& track = movie.audio[decoder->trackIndex];
            describeTone(decoder->samples, decoder->codec->sample_rate, track);
            if (!decoder->samples.empty())
                describeSeconds(decoder->samples[0], decoder->codec->sample_rate, track);
            // Closes a silence that runs to the end of the track, if it lasted at least a fifth of
            // a second.
            if (track.frameCount - decoder->silentSince >= decoder->codec->sample_rate / 5)
                track.silences.emplace_back(track.startSeconds + double(decoder->silentSince) / track.sampleRate,
                                            track.endSeconds);
        }
        sws_freeContext(decoder->scaler);
        swr_free(&decoder->resampler);
        avcodec_free_context(&decoder->codec);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&context);
    return movie;
}

std::vector<SoundOffset> soundToPictureOffsets(const RecordedVideoTrack& video, const RecordedAudioTrack& audio)
{
    std::vector<SoundOffset> offsets;
    for (const double click : audio.clickSeconds) {
        // Starting at 1 means only flashes within a second can become nearest, and only those
        // under half a second are kept; a click at 2.03 s with flashes at 1.0 and 2.0 s gives an
        // offset of 0.03.
        double nearest = 1;
        for (const double flash : video.flashSeconds)
            if (std::fabs(click - flash) < std::fabs(nearest))
                nearest = click - flash;
        if (std::fabs(nearest) < 0.5)
            offsets.push_back({click, nearest});
    }
    return offsets;
}

} // namespace ravelt::test
