/*
 * Encodes one audio track. The constructor picks PCM or AAC, opens the codec, adds the muxer
 * stream and hands the context to a TrackEncoder. append() queues work on that encoder. There,
 * encodeSamples trims input from before the session start, fills large gaps with silence,
 * resamples into a scratch buffer and pushes the result through a FIFO that is cut into
 * codec-sized frames. m_nextSample tracks the timeline position after the FIFO's contents, and
 * every frame's pts is derived from it. finish() flushes the resampler and the final partial
 * frame.
 */
#include "platform/media/AudioEncoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace ravelt {

namespace {

// Input gaps shorter than this are timing jitter, not lost audio.
constexpr int64_t kGapToleranceSamples = 4800;

} // namespace

AudioEncoder::AudioEncoder(std::shared_ptr<MovieMuxer> muxer, const AudioOutputSettings& settings, size_t capacity)
    : m_muxer(std::move(muxer))
{
    // PCM is encoded as packed signed 16-bit samples, and AAC as planar float.
    const bool pcm = settings.formatID == AudioFormatID::LinearPCM;
    const char* encoderName = pcm ? "pcm_s16le" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        throw MovieMuxer::makeError(QStringLiteral("No %1 encoder").arg(QLatin1String(encoderName)),
                                    AVERROR_ENCODER_NOT_FOUND);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_fmt = pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    context->sample_rate = settings.sampleRate;
    av_channel_layout_default(&context->ch_layout, settings.numberOfChannels);
    // A time base of one over the sample rate makes every pts and duration a count of samples.
    context->time_base = AVRational{1, settings.sampleRate};
    if (settings.encoderBitRate)
        context->bit_rate = *settings.encoderBitRate;
    if (m_muxer->needsGlobalHeader())
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        avcodec_free_context(&context);
        throw MovieMuxer::makeError(QStringLiteral("Could not open the %1 encoder").arg(QLatin1String(encoderName)),
                                    result);
    }
    // A codec reporting no frame size, as PCM encoders may, keeps the default of 1024.
    if (context->frame_size > 0)
        m_frameSize = context->frame_size;

    AVStream* stream = m_muxer->addStream();
    avcodec_parameters_from_context(stream->codecpar, context);
    stream->time_base = context->time_base;

    // The FIFO starts with room for four frames and grows on writes beyond that.
    m_fifo = av_audio_fifo_alloc(context->sample_fmt, context->ch_layout.nb_channels, m_frameSize * 4);
    m_frame = av_frame_alloc();
    // From here on the codec context is reached only through m_encoder->codec().
    m_encoder = std::make_unique<TrackEncoder>(m_muxer, context, stream->index, capacity);
}

AudioEncoder::~AudioEncoder()
{
    // The encoder goes first, because the tasks it was given use the resampler, FIFO and scratch
    // buffers freed below.
    m_encoder.reset();
    swr_free(&m_resampler);
    av_audio_fifo_free(m_fifo);
    av_frame_free(&m_frame);
    // The scratch buffer is a pointer array whose first entry holds the single allocation for all
    // planes, so the data is freed before the array.
    if (m_scratch)
        av_freep(&m_scratch[0]);
    av_freep(&m_scratch);
}

bool AudioEncoder::append(const SampleBuffer& buffer, int64_t startSample)
{
    // The format and data are captured into the task, so it no longer needs the caller's buffer;
    // the return value is whether the submit succeeded.
    return m_encoder->work().submit([this, format = buffer.audioFormat(), data = buffer.audioData(), startSample] {
        encodeSamples(format, data, startSample);
    });
}

void AudioEncoder::finish()
{
    m_encoder->finish([this] {
        if (m_resampler && !m_muxer->hasFailed()) {
            // What the resampler still holds.
            const int pending = swr_get_out_samples(m_resampler, 0);
            if (pending > 0) {
                ensureScratch(pending);
                // A null input tells swr_convert to flush its buffered samples.
                const int produced = swr_convert(m_resampler, m_scratch, pending, nullptr, 0);
                if (produced > 0)
                    writeToFifo(m_scratch, produced);
            }
        }
        // Passing true also encodes the last frame, even if it is short.
        drainFifo(true);
    });
}

bool AudioEncoder::prepareResampler(const AudioFormat& format)
{
    // A resampler for the same format is reused; any format change rebuilds it.
    if (m_resampler && m_inputFormat == format)
        return true;
    swr_free(&m_resampler);
    m_inputFormat = format;
    const AVCodecContext* codec = m_encoder->codec();
    AVChannelLayout inputLayout;
    // The input layout comes from the channel count alone, so input channels are taken to be in
    // the default order for that count.
    av_channel_layout_default(&inputLayout, format.channelCount);
    const AVSampleFormat inputSampleFormat =
        format.sampleFormat == AudioSampleFormat::Int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    // Output goes to the codec's layout, format and rate; the const_cast only satisfies the
    // library's non-const parameter.
    int result = swr_alloc_set_opts2(&m_resampler, const_cast<AVChannelLayout*>(&codec->ch_layout), codec->sample_fmt, codec->sample_rate,
                                     &inputLayout, inputSampleFormat, format.sampleRate, 0, nullptr);
    if (result >= 0)
        result = swr_init(m_resampler);
    av_channel_layout_uninit(&inputLayout);
    if (result < 0) {
        swr_free(&m_resampler);
        // Marking the muxer failed makes every later call return early through hasFailed().
        m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not convert the audio"), result));
        return false;
    }
    return true;
}

void AudioEncoder::encodeSamples(const AudioFormat& format, const QByteArray& data, int64_t startSample)
{
    if (m_muxer->hasFailed() || format.sampleRate <= 0 || format.channelCount <= 0 || !prepareResampler(format))
        return;
    const int outputRate = m_encoder->codec()->sample_rate;
    const auto* input = reinterpret_cast<const uint8_t*>(data.constData());
    // A trailing partial frame in the data is ignored by the integer division.
    int inputFrames = int(data.size() / format.bytesPerFrame());

    // The overshoot is in output samples and is converted to input frames, rounding up. For
    // example, startSample -480 with 48000 Hz output and 44100 Hz input skips 441 input frames,
    // capped at the frames available.
    if (startSample < 0) {
        const int64_t skip = std::min<int64_t>(
            inputFrames, av_rescale_rnd(-startSample, format.sampleRate, outputRate, AV_ROUND_UP));
        input += skip * format.bytesPerFrame();
        inputFrames -= int(skip);
        startSample = 0;
    }
    if (inputFrames <= 0)
        return;
    // The first buffer sets the timeline origin at its own start, so a track that begins late gets
    // no leading silence.
    if (!m_started) {
        m_started = true;
        m_nextSample = startSample;
    } else if (startSample - m_nextSample > kGapToleranceSamples) {
        writeSilence(startSample - m_nextSample);
    }

    // This is an upper bound on the output, including what the resampler buffered from earlier
    // calls.
    const int capacity = swr_get_out_samples(m_resampler, inputFrames);
    ensureScratch(capacity);
    // Interleaved input has exactly one plane.
    const uint8_t* inputPlanes[1] = {input};
    const int produced = swr_convert(m_resampler, m_scratch, capacity, inputPlanes, inputFrames);
    if (produced < 0) {
        m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not convert the audio"), produced));
        return;
    }
    // The timeline advances by the samples actually produced, not by the input frame count.
    writeToFifo(m_scratch, produced);
    drainFifo(false);
}

void AudioEncoder::ensureScratch(int frames)
{
    // The buffer only grows; a smaller request reuses the existing one.
    if (frames <= m_scratchCapacity)
        return;
    if (m_scratch)
        av_freep(&m_scratch[0]);
    av_freep(&m_scratch);
    const AVCodecContext* codec = m_encoder->codec();
    // One allocation holds a plane per channel in the codec's sample format.
    av_samples_alloc_array_and_samples(&m_scratch, nullptr, codec->ch_layout.nb_channels, frames, codec->sample_fmt,
                                       0);
    m_scratchCapacity = frames;
}

void AudioEncoder::writeToFifo(const uint8_t* const* planes, int frames)
{
    // The const_cast only fits the library's non-const signature, and every write moves the
    // timeline end forward.
    av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(const_cast<uint8_t**>(planes)), frames);
    m_nextSample += frames;
}

void AudioEncoder::writeSilence(int64_t frames)
{
    const AVCodecContext* codec = m_encoder->codec();
    while (frames > 0) {
        // Silence is written one frame at a time and drained after each chunk, so the scratch and
        // FIFO stay at about one frame however long the gap.
        const int chunk = int(std::min<int64_t>(frames, m_frameSize));
        ensureScratch(chunk);
        av_samples_set_silence(m_scratch, 0, chunk, codec->ch_layout.nb_channels, codec->sample_fmt);
        writeToFifo(m_scratch, chunk);
        frames -= chunk;
        drainFifo(false);
    }
}

void AudioEncoder::drainFifo(bool all)
{
    const AVCodecContext* codec = m_encoder->codec();
    // Only whole frames are taken unless all is set, in which case a final shorter frame is taken
    // too.
    while (av_audio_fifo_size(m_fifo) >= m_frameSize || (all && av_audio_fifo_size(m_fifo) > 0)) {
        const int frames = std::min(m_frameSize, av_audio_fifo_size(m_fifo));
        // av_frame_get_buffer needs a frame with no buffers, so the previous ones are released
        // first.
        av_frame_unref(m_frame);
        m_frame->nb_samples = frames;
        m_frame->format = codec->sample_fmt;
        m_frame->sample_rate = codec->sample_rate;
        av_channel_layout_copy(&m_frame->ch_layout, &codec->ch_layout);
        if (av_frame_get_buffer(m_frame, 0) < 0) {
            m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not encode the audio"), AVERROR(ENOMEM)));
            return;
        }
        // The oldest sample in the FIFO sits this far before the timeline end: with m_nextSample
        // 5000 and 1500 samples queued, the frame's pts is 3500.
        m_frame->pts = m_nextSample - av_audio_fifo_size(m_fifo);
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), frames);
        // The packet duration is the frame's sample count, which is the last frame's shorter
        // length when finishing.
        m_encoder->setPacketDuration(frames);
        m_encoder->encode(m_frame);
    }
}

} // namespace ravelt
