#include "platform/media/VideoEncoder.h"

#include "platform/core/Logger.h"
#include "platform/media/VideoEncoderTuning.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
}

#include <string>
#include <vector>

namespace ravelt {

namespace {

// Of the two ProRes encoders this one is about three times faster, at the same profiles
// (standard 'apcn', 4444 'ap4h' with a 16-bit alpha channel).
constexpr const char* kProResEncoder = "prores_aw";

// HDR10 static metadata: a P3-D65 mastering display of 1000 nits and typical light levels,
// since the captured screen reports none. With it x265 repeats its parameter sets in the stream,
// which the track's packet filter takes out again: its account of its settings (info) would
// then say that they repeat, so it writes none.
constexpr const char* kHDR10Parameters =
    "hdr10=1:hdr10-opt=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
    "WP(15635,16450)L(10000000,1):max-cll=1000,400:info=0";

int evenDown(int value)
{
    return std::max(2, value & ~1);
}

// Hands the data to the stream's parameters; it is freed when they cannot take it.
void addSideData(AVStream* stream, AVPacketSideDataType type, uint8_t* data, size_t size)
{
    if (!data)
        throw MovieMuxer::makeError(QStringLiteral("No memory for the HDR metadata"), AVERROR(ENOMEM));
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 102)
    if (av_packet_side_data_add(&stream->codecpar->coded_side_data, &stream->codecpar->nb_coded_side_data, type, data,
                                size, 0))
        return;
    const int result = AVERROR(ENOMEM);
#else
    // This FFmpeg keeps a stream's side data on the stream; its parameters have none yet.
    const int result = av_stream_add_side_data(stream, type, data, size);
    if (result >= 0)
        return;
#endif
    av_free(data);
    throw MovieMuxer::makeError(QStringLiteral("Could not add the HDR metadata"), result);
}

void addHDR10SideData(AVStream* stream)
{
    auto* display = av_mastering_display_metadata_alloc();
    if (display) {
        display->display_primaries[0][0] = av_make_q(34000, 50000); // R
        display->display_primaries[0][1] = av_make_q(16000, 50000);
        display->display_primaries[1][0] = av_make_q(13250, 50000); // G
        display->display_primaries[1][1] = av_make_q(34500, 50000);
        display->display_primaries[2][0] = av_make_q(7500, 50000); // B
        display->display_primaries[2][1] = av_make_q(3000, 50000);
        display->white_point[0] = av_make_q(15635, 50000);
        display->white_point[1] = av_make_q(16450, 50000);
        display->max_luminance = av_make_q(1000, 1);
        display->min_luminance = av_make_q(1, 10000);
        display->has_primaries = 1;
        display->has_luminance = 1;
    }
    addSideData(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, reinterpret_cast<uint8_t*>(display), sizeof *display);
    size_t size = 0;
    AVContentLightMetadata* light = av_content_light_metadata_alloc(&size);
    if (light) {
        light->MaxCLL = 1000;
        light->MaxFALL = 400;
    }
    addSideData(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, reinterpret_cast<uint8_t*>(light), size);
}

using CodecContext = std::unique_ptr<AVCodecContext, decltype([](AVCodecContext* context) {
                                         avcodec_free_context(&context);
                                     })>;

using BitstreamFilter = std::unique_ptr<AVBSFContext, decltype([](AVBSFContext* filter) { av_bsf_free(&filter); })>;

// description: as FFmpeg's command line takes it, "name=option=value:option=value".
BitstreamFilter openBitstreamFilter(const std::string& description, const AVCodecParameters* parameters)
{
    AVBSFContext* opened = nullptr;
    int result = av_bsf_list_parse_str(description.c_str(), &opened);
    BitstreamFilter filter(opened);
    if (result >= 0)
        result = avcodec_parameters_copy(filter->par_in, parameters);
    if (result >= 0) {
        filter->time_base_in = VideoEncoder::kTimeBase;
        result = av_bsf_init(filter.get());
    }
    if (result < 0)
        throw MovieMuxer::makeError(
            QStringLiteral("Could not open the bitstream filter %1").arg(QString::fromStdString(description)), result);
    return filter;
}

// x264 takes its timing clock from the time base of the pictures' times, 90 kHz, which readers
// then give as the frame rate. The track's parameter sets declare the frame rate instead, and
// that pictures do not come at a fixed rate. x264 puts its parameter sets in the track's header
// only, so that is all there is to rewrite.
void declareH264FrameRate(AVCodecParameters* parameters, double frameRate)
{
    const AVRational tickRate = av_d2q(2 * frameRate, 1000000); // a tick is a field, half a frame
    const BitstreamFilter filter = openBitstreamFilter("h264_metadata=tick_rate=" + std::to_string(tickRate.num) + "/"
                                                           + std::to_string(tickRate.den) + ":fixed_frame_rate_flag=0",
                                                       parameters);
    const int result = avcodec_parameters_copy(parameters, filter->par_out);
    if (result < 0)
        throw MovieMuxer::makeError(QStringLiteral("Could not describe the video track"), result);
}

} // namespace

// Converted frames waiting for the encoder: our own pooled memory, not the capture's.
constexpr size_t kEncoderQueue = 2;
// Converted frames alive at once: the one being converted, those waiting for the encoder, the
// one being encoded and the last picture, kept for repeats.
constexpr size_t kConvertedFrames = kEncoderQueue + 3;

VideoEncoder::VideoEncoder(std::shared_ptr<MovieMuxer> muxer, const VideoOutputSettings& settings, size_t capacity)
    : m_muxer(std::move(muxer))
    , m_conversion(capacity)
{
    const char* encoderName = nullptr;
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    uint32_t tag = 0;
    const auto& compression = settings.compressionProperties;
    const bool main10 = compression && compression->profileLevel == VideoProfileLevel::HEVCMain10AutoLevel;
    const bool hdr10Metadata =
        compression && compression->hdrMetadataInsertionMode == HDRMetadataInsertionMode::Automatic;
    switch (settings.codec) {
    case VideoCodecType::H264:
        encoderName = "libx264";
        break;
    case VideoCodecType::HEVCWithAlpha:
        Logger("MediaWriter").info("HEVC with alpha is not available: the alpha channel is dropped");
        [[fallthrough]];
    case VideoCodecType::HEVC:
        encoderName = "libx265";
        format = main10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
        tag = MKTAG('h', 'v', 'c', '1');
        break;
    case VideoCodecType::ProRes422:
        encoderName = kProResEncoder;
        format = AV_PIX_FMT_YUV422P10LE;
        tag = MKTAG('a', 'p', 'c', 'n');
        break;
    case VideoCodecType::ProRes4444:
        encoderName = kProResEncoder;
        format = AV_PIX_FMT_YUVA444P10LE;
        tag = MKTAG('a', 'p', '4', 'h');
        break;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        throw MovieMuxer::makeError(QStringLiteral("No %1 encoder").arg(QLatin1String(encoderName)),
                                    AVERROR_ENCODER_NOT_FOUND);

    // Freed on every way out until the track encoder owns it.
    CodecContext owned(avcodec_alloc_context3(codec));
    if (!owned)
        throw MovieMuxer::makeError(QStringLiteral("No memory for the %1 encoder").arg(QLatin1String(encoderName)),
                                    AVERROR(ENOMEM));
    AVCodecContext* context = owned.get();
    const bool subsampledWidth = format != AV_PIX_FMT_YUVA444P10LE;
    const bool subsampledHeight = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV420P10LE;
    context->width = subsampledWidth ? evenDown(settings.width) : settings.width;
    context->height = subsampledHeight ? evenDown(settings.height) : settings.height;
    if (context->width != settings.width || context->height != settings.height)
        Logger(QStringLiteral("MediaWriter"))
            .info("The %dx%d picture is encoded at %dx%d: the encoder takes even sides only", settings.width,
                  settings.height, context->width, context->height);
    context->pix_fmt = format;
    context->time_base = kTimeBase;
    context->color_range = AVCOL_RANGE_MPEG;
    if (settings.colorProperties) {
        context->color_primaries = VideoFrameConverter::primariesFor(settings.colorProperties->colorPrimaries);
        context->color_trc = VideoFrameConverter::transferFor(settings.colorProperties->transferFunction);
        context->colorspace = VideoFrameConverter::matrixFor(settings.colorProperties->yCbCrMatrix);
    }
    if (m_muxer->needsGlobalHeader())
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->thread_count = 0; // the encoder's own choice for the machine

    const bool hevc = settings.codec == VideoCodecType::HEVC || settings.codec == VideoCodecType::HEVCWithAlpha;
    double frameRate = 60;
    // The encoders choose the level from the frame rate they are given: the highest rate, at
    // which the pictures may come. x264 spends the bitrate by the pictures' times, x265 the same
    // share of it on each picture whatever the times, so that one gets the bitrate at that rate.
    double peakRate = frameRate;
    if (compression) {
        frameRate = compression->expectedSourceFrameRate > 0 ? compression->expectedSourceFrameRate : 60;
        peakRate = std::max(frameRate, compression->maximumFrameRate);
        context->bit_rate = hevc ? int64_t(double(compression->averageBitRate) * peakRate / frameRate)
                                 : compression->averageBitRate;
        context->framerate = av_d2q(peakRate, 100000);
        if (compression->maxKeyFrameInterval > 0)
            context->gop_size = compression->maxKeyFrameInterval;
    }
    m_defaultFrameDuration = int64_t(kTimeBase.den / frameRate);

    AVDictionary* options = nullptr;
    const VideoEncoderTuning tuning = VideoEncoderTuning::choose(settings.codec, context->width, context->height,
                                                                 frameRate, m_affinity.coreCount());
    switch (settings.codec) {
    case VideoCodecType::H264:
        av_dict_set(&options, "preset", tuning.preset.c_str(), 0);
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", tuning.parameters().c_str(), 0);
        // The key frame that follows a warm-up starts the movie: one that readers can start at.
        av_dict_set(&options, "forced-idr", "1", 0);
        break;
    case VideoCodecType::HEVC:
    case VideoCodecType::HEVCWithAlpha: {
        av_dict_set(&options, "preset", tuning.preset.c_str(), 0);
        std::string parameters = "log-level=error:" + tuning.parameters();
        if (hdr10Metadata)
            parameters += std::string(":") + kHDR10Parameters;
        av_dict_set(&options, "x265-params", parameters.c_str(), 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        // Its threads have started on every core of the machine and at a lower priority; the
        // first frames find the ones that started late.
        m_threadConfinements = 2;
        break;
    }
    case VideoCodecType::ProRes422:
    case VideoCodecType::ProRes4444:
        context->profile = settings.codec == VideoCodecType::ProRes422 ? FF_PROFILE_PRORES_STANDARD
                                                                       : FF_PROFILE_PRORES_4444;
        // One frame per thread: a single thread is far too slow for live capture.
        context->thread_count = m_affinity.coreCount();
        context->thread_type = FF_THREAD_FRAME;
        break;
    }
    int result = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (m_threadConfinements > 0)
        m_affinity.reclaimThreadsOfProcess();
    if (result < 0)
        throw MovieMuxer::makeError(QStringLiteral("Could not open the %1 encoder").arg(QLatin1String(encoderName)),
                                    result);

    AVStream* stream = m_muxer->addStream();
    if (!stream)
        throw MovieMuxer::makeError(QStringLiteral("Could not add the video track"), AVERROR(ENOMEM));
    result = avcodec_parameters_from_context(stream->codecpar, context);
    if (result < 0)
        throw MovieMuxer::makeError(QStringLiteral("Could not describe the video track"), result);
    if (settings.codec == VideoCodecType::H264)
        declareH264FrameRate(stream->codecpar, peakRate);
    // The hvc1 sample entry holds every parameter set, and a reader may take it that none comes
    // in the stream; x265 repeats them before each key frame when it writes HDR10 metadata,
    // whatever its repeat-headers says.
    BitstreamFilter packetFilter = hevc ? openBitstreamFilter("filter_units=remove_types=32|33|34", stream->codecpar)
                                        : nullptr;
    stream->codecpar->codec_tag = tag;
    stream->time_base = kTimeBase;
    stream->avg_frame_rate = context->framerate;
    if (hdr10Metadata)
        addHDR10SideData(stream);
    m_streamIndex = stream->index;
    m_tracksFrameColors = !settings.colorProperties;
    m_converter = std::make_unique<VideoFrameConverter>(format, context->width, context->height,
                                                        settings.colorProperties);
    m_encoder = std::make_unique<TrackEncoder>(m_muxer, context, m_streamIndex, kEncoderQueue);
    if (packetFilter)
        m_encoder->setPacketFilter(packetFilter.release());
    // Neither encoder is given B-frames (see VideoEncoderTuning), and ProRes has only key frames.
    m_encoder->setPacketsInFrameOrder();
    // The track encoder frees it from here on.
    owned.release();
}

VideoEncoder::~VideoEncoder()
{
    abort();
}

void VideoEncoder::warmUp(std::optional<SourcePixelBufferAttributes> images)
{
    // Memory is slow on its first use, a page fault for each page, and the encoders allocate
    // theirs on their first pictures: at 2160p that made each of the first pictures of a
    // recording take 30 to 150 ms, long enough for the capture to run out of images to read
    // into. On the conversion thread, while the capture sets itself up; the encoder takes
    // each frame as it comes.
    m_conversion.submit([this, images] {
        // Held together, so that each is memory of its own.
        std::vector<std::shared_ptr<AVFrame>> frames;
        // Just before the movie's start, so close together that the rate control counts them
        // as next to no time, and what they cost as next to nothing.
        int64_t pts = -int64_t(kConvertedFrames);
        while (frames.size() < kConvertedFrames) {
            AVFrame* frame = m_converter->blankFrame();
            if (!frame)
                return; // the first picture reports it
            frame->pts = pts++;
            frames.emplace_back(frame, [](AVFrame* f) { av_frame_free(&f); });
            m_encoder->work().submitWaiting([this, frame = frames.back(), last = frames.size() == kConvertedFrames] {
                m_encoder->warmUp(frame.get());
                if (last && m_threadConfinements > 0)
                    m_affinity.reclaimThreadsOfProcess();
            });
        }
        const std::optional<PixelFormat> format = images ? pixelFormatFromCode(images->pixelFormatType) : std::nullopt;
        if (format)
            m_converter->prepare(*format, images->width, images->height);
    });
}

bool VideoEncoder::append(PixelBufferRef image, int64_t pts)
{
    return m_conversion.submit([this, image = std::move(image), pts] { convertImage(*image, pts); });
}

bool VideoEncoder::repeatLastPicture(int64_t pts)
{
    // The repeat stands for a second or more of recording, which the file keeps at once.
    return m_conversion.submit([this, pts] { encodeAgain(pts, true); });
}

void VideoEncoder::finish(int64_t repeatPts)
{
    m_conversion.finish([this, repeatPts] {
        // One repeat is enough: neither encoder reorders pictures, so the track's decoding ends
        // where its last picture does.
        if (repeatPts != AV_NOPTS_VALUE)
            encodeAgain(repeatPts, false);
        m_encoder->finish();
    });
}

void VideoEncoder::waitUntilDone()
{
    m_conversion.waitUntilDone();
    m_encoder->work().waitUntilDone();
}

void VideoEncoder::requestAbort()
{
    m_conversion.requestAbort();
    m_encoder->work().requestAbort();
}

void VideoEncoder::abort()
{
    // The conversion may be waiting for room at the encoder: stop both before joining.
    m_conversion.requestAbort();
    m_encoder->work().abort();
    m_conversion.abort();
}

void VideoEncoder::convertImage(const PixelBuffer& image, int64_t pts)
{
    AVFrame* frame = m_converter->convert(image);
    if (!frame) {
        m_muxer->fail(MovieMuxer::makeError(QStringLiteral("Could not convert the video frame"), AVERROR(EINVAL)));
        return;
    }
    frame->pts = pts;
    std::shared_ptr<AVFrame> converted(frame, [](AVFrame* f) { av_frame_free(&f); });
    m_lastConverted = converted;
    m_lastConvertedPts = pts;
    m_encoder->work().submitWaiting([this, converted] { encodeFrame(converted.get(), false); });
}

void VideoEncoder::encodeAgain(int64_t pts, bool completesFragment)
{
    if (!m_lastConverted || pts <= m_lastConvertedPts)
        return;
    m_lastConvertedPts = pts;
    // The encoder keeps its own reference to what it was given, so the picture may be sent
    // again with another time.
    m_encoder->work().submitWaiting([this, frame = m_lastConverted, pts, completesFragment] {
        frame->pts = pts;
        encodeFrame(frame.get(), true);
        if (completesFragment)
            m_muxer->completeFragment();
    });
}

void VideoEncoder::encodeFrame(AVFrame* frame, bool repeated)
{
    if (m_tracksFrameColors && m_lastEncodedPts == AV_NOPTS_VALUE)
        m_muxer->adoptColorTags(m_streamIndex, frame->color_primaries, frame->color_trc, frame->colorspace);
    // Only the last packet's duration counts: the interval before it, as the frame rate goes,
    // but a picture repeated after a still pause lasts one frame, not the pause.
    int64_t duration = m_defaultFrameDuration;
    if (m_lastEncodedPts != AV_NOPTS_VALUE) {
        const int64_t interval = frame->pts - m_lastEncodedPts;
        if (!repeated)
            m_pictureInterval = interval;
        duration = repeated ? std::min(interval, m_pictureInterval > 0 ? m_pictureInterval : m_defaultFrameDuration)
                            : interval;
    }
    m_encoder->setPacketDuration(duration);
    m_lastEncodedPts = frame->pts;
    m_encoder->encode(frame);
    if (m_threadConfinements > 0) {
        --m_threadConfinements;
        m_affinity.reclaimThreadsOfProcess();
    }
}

} // namespace ravelt
