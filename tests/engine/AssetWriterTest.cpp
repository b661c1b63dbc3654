/*
 * Exercises the asset writer directly. Tests check how settings become video and audio output
 * settings and log lines, how setUp and startWriting prepare the file and report failures, and how
 * buffers from the video, system audio and microphone entry points are filtered, timed and
 * written. Others drive it into full disks, stalled mounts, cancels and simultaneous starts, then
 * inspect the resulting file with the movie probe. Most tests run setUp, startWriting and appends,
 * then end with finish or with a cancel taken under writer->lock. A few change the disk's
 * behaviour through FaultyDisk, a file-size limit or a stoppable mount.
 */
#include "AssetWriterFixture.h"
#include "FaultyDisk.h"
#include "MovieFileProbe.h"
#include "support/StoppableMount.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QThread>
#include <cmath>
#include <csignal>
#include <sys/resource.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

using Code = AssetWriterError::Code;

class AssetWriterTest : public AssetWriterFixture {
};

// The colour properties the writer is expected to attach: BT.709 for SDR, and BT.2020 with the PQ
// transfer function for HDR.
const VideoColorProperties kBT709{ColorName::ITU_R_709_2, ColorName::ITU_R_709_2, ColorName::ITU_R_709_2};
const VideoColorProperties kBT2020PQ{ColorName::ITU_R_2020, ColorName::SMPTE_ST_2084_PQ, ColorName::ITU_R_2020};

// A 10 ms stereo tone, 480 frames at 48 kHz, stamped at the given second.
SampleBuffer audioAt(double seconds)
{
    return toneBuffer({48000, 2, AudioSampleFormat::Float32}, 480, seconds);
}

} // namespace

TEST_F(AssetWriterTest, VideoSettingsFollowCodecQualityFrameRateAndHDR)
{
    struct Case {
        int width, height;
        VideoCodec codec;
        VideoQuality quality;
        FrameRate rate;
        bool hdr;
        bool alpha;
        VideoCodecType type;
        std::optional<VideoCompressionProperties> compression;
        std::optional<VideoColorProperties> colors;
        QString logLine;
    };
    // highest: the rate the capture may reach, the expected one but at the display's own rate.
    const auto sdr = [](int64_t bitrate, int fps, int highest = 0) {
        return VideoCompressionProperties{bitrate, double(fps), fps * 2, std::nullopt, std::nullopt,
                                          double(highest ? highest : fps)};
    };
    // Each expected bitrate is width × height × rate × a factor set by codec and quality: 1920 ×
    // 1080 × 60 × 0.15 = 18662400 for medium HEVC, and 1280 × 720 × 24 × 0.04 = 884736 for low
    // H.264. The native case keeps 60 fps for the bitrate and differs only in its highest rate.
    // The log shows whole megabits, cut down rather than rounded: 884736 shows as 0 Mbps.
    const Case cases[] = {
        {1920, 1080, VideoCodec::hevc, VideoQuality::medium, FrameRate::fps60, false, false, VideoCodecType::HEVC,
         sdr(18662400, 60), kBT709, "Video compression: 18 Mbps at 60 fps (Medium quality)"},
        {1920, 1080, VideoCodec::hevc, VideoQuality::medium, FrameRate::native, false, false, VideoCodecType::HEVC,
         sdr(18662400, 60, 120), kBT709, "Video compression: 18 Mbps at 60 fps (Medium quality)"},
        {1280, 720, VideoCodec::h264, VideoQuality::low, FrameRate::fps24, false, false, VideoCodecType::H264,
         sdr(884736, 24), kBT709, "Video compression: 0 Mbps at 24 fps (Low quality)"},
        {3840, 2160, VideoCodec::h264, VideoQuality::high, FrameRate::fps60, false, false, VideoCodecType::H264,
         sdr(298598400, 60), kBT709, "Video compression: 298 Mbps at 60 fps (High quality)"},
        // H.264 never records HDR.
        {1280, 720, VideoCodec::h264, VideoQuality::medium, FrameRate::fps30, true, false, VideoCodecType::H264,
         sdr(5529600, 30), kBT709, "Video compression: 5 Mbps at 30 fps (Medium quality)"},
        {1920, 1080, VideoCodec::hevc, VideoQuality::high, FrameRate::fps30, true, false, VideoCodecType::HEVC,
         VideoCompressionProperties{24883200, 30, 60, VideoProfileLevel::HEVCMain10AutoLevel,
                                    HDRMetadataInsertionMode::Automatic, 30},
         kBT2020PQ, "Video compression: 24 Mbps at 30 fps (High quality)"},
        {1920, 1080, VideoCodec::hevc, VideoQuality::low, FrameRate::fps30, false, true,
         VideoCodecType::HEVCWithAlpha, sdr(1244160, 30), kBT709, "Video compression: 1 Mbps at 30 fps (Low quality)"},
        {1920, 1080, VideoCodec::proRes422, VideoQuality::high, FrameRate::fps60, false, false,
         VideoCodecType::ProRes422, std::nullopt, kBT709, {}},
        {1920, 1080, VideoCodec::proRes4444, VideoQuality::high, FrameRate::fps60, false, false,
         VideoCodecType::ProRes4444, std::nullopt, kBT709, {}},
        // HDR ProRes: the frames carry the colours instead.
        {1920, 1080, VideoCodec::proRes4444, VideoQuality::high, FrameRate::fps60, true, false,
         VideoCodecType::ProRes4444, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((rawValue(c.codec) + QStringLiteral(" %1x%2").arg(c.width).arg(c.height)).toStdString());
        settings.setContainerFormat(ContainerFormat::mov);
        settings.setVideoCodec(c.codec);
        settings.setCaptureHDR(c.hdr);
        settings.setCaptureAlphaChannel(c.alpha);
        settings.setVideoQuality(c.quality);
        settings.setFrameRate(c.rate);
        // Cleared per case so that each case's log is compared on its own.
        log->clear();
        // 0.7 is added to the width to show that a fractional size is cut down: 1920.7 becomes
        // 1920.
        const VideoOutputSettings video = writer->makeVideoSettings(settings, c.width + 0.7, c.height);
        EXPECT_EQ(video.codec, c.type);
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        EXPECT_EQ(video.compressionProperties, c.compression);
        EXPECT_EQ(video.colorProperties, c.colors);
        // An empty expected line stands for no Info message at all, as in the ProRes cases.
        EXPECT_EQ(messages(LogLevel::Info), c.logLine.isEmpty() ? QStringList() : QStringList{c.logLine});
    }
}

TEST_F(AssetWriterTest, AudioSettingsAreAACOrSixteenBitPCMAt48kStereo)
{
    settings.setAudioCodec(AudioCodec::pcm);
    const AudioOutputSettings pcm = writer->makeAudioSettings(settings);
    // PCM is 16-bit at 48 kHz stereo with no bitrate. AAC keeps the same rate and channels at
    // 256000 bit/s and leaves the PCM-only fields empty.
    EXPECT_EQ(pcm, (AudioOutputSettings{AudioFormatID::LinearPCM, 48000, 2, std::nullopt, 16, false, false, false}));
    settings.setAudioCodec(AudioCodec::aac);
    EXPECT_EQ(writer->makeAudioSettings(settings),
              (AudioOutputSettings{AudioFormatID::MPEG4AAC, 48000, 2, 256000, {}, {}, {}, {}}));
}

TEST_F(AssetWriterTest, SetUpPreparesTheRecordingFromTheSettings)
{
    struct Case {
        VideoCodec codec;
        bool hdr;
        PixelFormat adaptorFormat;
        bool tagged;
    };
    // The adaptor's pixel format depends on codec and HDR together. H.264 stays BGRA even with HDR
    // on; HDR HEVC takes x420, HDR ProRes 422 x422 and HDR ProRes 4444 RGhA. Only the two HDR
    // ProRes cases tag their buffers with HDR colorimetry.
    const Case cases[] = {
        {VideoCodec::h264, false, PixelFormat::BGRA, false},      {VideoCodec::h264, true, PixelFormat::BGRA, false},
        {VideoCodec::hevc, false, PixelFormat::BGRA, false},      {VideoCodec::hevc, true, PixelFormat::x420, false},
        {VideoCodec::proRes422, true, PixelFormat::x422, true},   {VideoCodec::proRes4444, true, PixelFormat::RGhA, true},
        {VideoCodec::proRes4444, false, PixelFormat::BGRA, false},
    };
    // setUp is repeated on the same writer with no start in between, and after each one the writer
    // must still report not writing.
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.codec).toStdString());
        settings.setVideoCodec(c.codec);
        settings.setCaptureHDR(c.hdr);
        writer->setUp(url("movie.mov"), settings, 640, 360);
        ASSERT_TRUE(writer->pixelBufferAdaptor());
        EXPECT_EQ(writer->pixelBufferAdaptor()->sourcePixelBufferAttributes(),
                  (SourcePixelBufferAttributes{static_cast<uint32_t>(c.adaptorFormat), 640, 360}));
        EXPECT_EQ(writer->activeHDRPreset(), settings.hdrPreset());
        EXPECT_EQ(writer->tagBuffersWithHDRColorimetry(), c.tagged);
        EXPECT_FALSE(writer->isWriting());
    }

    // An earlier file stays, the container picks the file type, and each audio setting adds a
    // track.
    QDir().mkpath(dir.filePath("out"));
    QFile earlier(dir.filePath("out/old.mp4"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    settings.setVideoCodec(VideoCodec::h264);
    settings.setContainerFormat(ContainerFormat::mp4);
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);
    log->clear();
    // Set up on an existing file's name, the writer leaves that file in place and, before any
    // start, reports the requested URL.
    writer->setUp(url("out/old.mp4"), settings, 640, 360);
    EXPECT_TRUE(QFile::exists(dir.filePath("out/old.mp4")));
    EXPECT_EQ(writer->assetWriter()->fileType(), MediaWriter::FileType::MPEG4);
    EXPECT_TRUE(writer->audioInput() && writer->microphoneInput());
    EXPECT_EQ(writer->outputURL(), url("out/old.mp4"));
    EXPECT_TRUE(messages(LogLevel::Info).contains("AssetWriter configured for output: old.mp4"));

    // The disk is not touched before writing starts, on a thread of the writer's, which makes
    // the missing folders.
    settings.setContainerFormat(ContainerFormat::mov);
    // Neither new nor new/deeper exists yet; both must appear only once startWriting has run.
    writer->setUp(url("new/deeper/movie.mov"), settings, 640, 360);
    EXPECT_EQ(writer->assetWriter()->fileType(), MediaWriter::FileType::QuickTimeMovie);
    EXPECT_FALSE(QDir(dir.filePath("new")).exists());
    ASSERT_EQ(startWritingError(), std::nullopt);
    EXPECT_TRUE(QFile::exists(dir.filePath("new/deeper/movie.mov")));
}

TEST_F(AssetWriterTest, SetUpAndStartReportTheirFailures)
{
    // The folder cannot be made where a file is in the way: the start says so.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    writer->setUp(url("blocker/movie.mov"), settings, 640, 360);
    // The AssetWriterError clause comes first, so only an error of another Error type counts as
    // the expected result. Its description must name the blocking path.
    const auto folderError = [this]() -> QCoro::Task<std::optional<Error>> {
        try {
            co_await writer->startWriting();
        } catch (const AssetWriterError&) {
            ADD_FAILURE() << "the file system's own error was expected";
        } catch (const Error& error) {
            co_return error;
        }
        co_return std::nullopt;
    };
    const std::optional<Error> blocked = QCoro::waitFor(folderError());
    ASSERT_TRUE(blocked) << "startWriting succeeded";
    EXPECT_TRUE(blocked->localizedDescription().contains("blocker"));
    {
        // The failed start is cancelled under the lock before the next set-ups.
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    // A zero or NaN width is refused by setUp itself with failedToCreateWriter.
    EXPECT_EQ(errorOf([&] { writer->setUp(url("a.mov"), settings, 0, 360); }), Code::failedToCreateWriter);
    EXPECT_EQ(errorOf([&] { writer->setUp(url("a.mov"), settings, std::nan(""), 360); }), Code::failedToCreateWriter);


    // After the refused set-ups there is nothing to start. Once a recording has started, a second
    // start of the same set-up is refused as well.
    EXPECT_EQ(startWritingError(), Code::writerNotReady);
    startRecording("a.mov", 64, 64);
    EXPECT_EQ(startWritingError(), Code::writerNotReady);

    // The file is created when writing starts: a name the file system refuses fails the start.
    writer->setUp(url("long/" + QString(300, QLatin1Char('b')) + ".mov"), settings, 64, 64);
    const std::optional<AssetWriterError> error = startWriting();
    ASSERT_TRUE(error) << "startWriting succeeded";
    EXPECT_EQ(error->errorCode(), Code::failedToStartWriting);
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(error->localizedDescription(),
              "Failed to start writing: " + error->underlyingError()->localizedDescription());
}

TEST_F(AssetWriterTest, ASizeBeyondAnyPictureIsLimitedAsTheStreamIs)
{
    // 3e8 is reduced to 16384, and the fractional 360.5 is cut to 360.
    writer->setUp(url("huge.mov"), settings, 3e8, 360.5);
    EXPECT_EQ(writer->videoInput()->videoOutputSettings()->width, 16384);
    EXPECT_EQ(writer->videoInput()->videoOutputSettings()->height, 360);

    // An odd side is made even for the 4:2:0 encoders, and the log says so.
    settings.setVideoCodec(VideoCodec::h264);
    // Odd sides lose one pixel rather than gain one, as the logged 161x91 to 160x90 shows.
    startRecording("odd.mov", 161, 91);
    EXPECT_EQ(log->messages(QStringLiteral("MediaWriter"), LogLevel::Info),
              QStringList{"The 161x91 picture is encoded at 160x90: the encoder takes even sides only"});
}

TEST_F(AssetWriterTest, ErrorDescriptions)
{
    const Error underlying(QStringLiteral("test"), 5, QStringLiteral("Disk full"));
    // Without an underlying error, the description ends in "Unknown error" where it would quote
    // one.
    EXPECT_EQ(AssetWriterError(Code::failedToStartWriting).localizedDescription(),
              "Failed to start writing: Unknown error");
    EXPECT_EQ(AssetWriterError(Code::writingFailed, underlying).localizedDescription(), "Writing failed: Disk full");
    EXPECT_EQ(AssetWriterError(Code::failedToCreateWriter).localizedDescription(), "Failed to create the asset writer.");
    EXPECT_EQ(AssetWriterError(Code::writerNotReady).localizedDescription(),
              "The asset writer is not ready for writing.");
    EXPECT_EQ(AssetWriterError(Code::noOutputURL).localizedDescription(), "No output URL was configured.");
    EXPECT_EQ(AssetWriterError(Code::noFramesWritten).localizedDescription(),
              "No video frames were captured. Check screen recording permissions.");

    // A failure that kept a playable part names its file, after a description with or
    // without a closing full stop.
    const Error keptAfterText = AssetWriterError::keepingPart(underlying, QStringLiteral("Recording-2.mov"));
    // A description without a closing full stop gets one before the added sentence. One that
    // already ends with a full stop, as in the next check, does not get a second.
    EXPECT_EQ(keptAfterText.localizedDescription(),
              "Disk full. The part recorded until then was kept as \u201CRecording-2.mov\u201D.");
    // Equality ignores the added sentence, so the wrapped error still compares equal to the
    // original.
    EXPECT_EQ(keptAfterText, underlying) << "the same error";
    EXPECT_EQ(AssetWriterError::keepingPart(Error(QStringLiteral("t"), 1, QStringLiteral("Lost.")), QStringLiteral("a.mp4"))
                  .localizedDescription(),
              "Lost. The part recorded until then was kept as \u201Ca.mp4\u201D.");
}

TEST_F(AssetWriterTest, SystemAudioStartsTheSessionBeforeVideoAndTheMicrophoneWaitsForIt)
{
    settings.setVideoCodec(VideoCodec::h264);
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);
    settings.setAudioCodec(AudioCodec::pcm);
    startRecording("audio-first.mov", 160, 90);

    // The microphone buffer at 4.8 s arrives before any session and is not written. System audio
    // at 4.9 s starts the session at its own time, and the microphone buffer at 4.9 s is then
    // accepted.
    writer->captureEngineDidOutputMicrophoneSampleBuffer(audioAt(4.8));
    EXPECT_FALSE(writer->hasStartedSession()) << "the microphone never starts the session";
    writer->captureEngineDidOutputAudioSampleBuffer(audioAt(4.9));
    EXPECT_TRUE(writer->hasStartedSession());
    EXPECT_EQ(writer->sessionStartTime(), MediaTime::fromSeconds(4.9));
    writer->captureEngineDidOutputMicrophoneSampleBuffer(audioAt(4.9));

    SyntheticVideo video(PixelFormat::BGRA, 160, 90);
    // The frame at 4.8 s lies before the 4.9 s session start; the next 30 frames, from 5.0 to
    // about 5.97 s, are all counted.
    writer->captureEngineDidOutputVideoSampleBuffer(video.frame(0, 4.8, 30));
    EXPECT_EQ(writer->frameCount(), 0) << "a frame from before the session start is not in the movie";
    appendFrames(video, 30, 30, 5.0);
    EXPECT_EQ(writer->frameCount(), 30);
    EXPECT_EQ(writer->sessionStartTime(), MediaTime::fromSeconds(4.9));
    // Exactly one session-start line: the later video frames must not start a second session.
    EXPECT_EQ(messages(LogLevel::Info).filter("Session started at time").join('|'),
              "Session started at time: 4.900000");
    EXPECT_TRUE(messages(LogLevel::Error).isEmpty()) << messages(LogLevel::Error).join('\n').toStdString();

    const auto result = finish();
    ASSERT_TRUE(std::holds_alternative<QUrl>(result));
    const ProbedMovie movie = probeMovie(dir.filePath("audio-first.mov"));
    ASSERT_EQ(movie.streams.size(), 3u);
    // Stream times are measured from the session start at 4.9 s, so video from 5.0 s begins at 0.1
    // s and both audio streams begin at 0.
    EXPECT_NEAR(movie.streams[0].startSeconds, 0.1, 0.002) << "video begins 0.1 s into the movie";
    EXPECT_EQ(movie.streams[0].packetCount, 30);
    EXPECT_NEAR(movie.streams[1].startSeconds, 0.0, 0.002);
    EXPECT_NEAR(movie.streams[2].startSeconds, 0.0, 0.002);
}

TEST_F(AssetWriterTest, VideoFramesAreFilteredBeforeTheyReachTheFile)
{
    settings.setVideoCodec(VideoCodec::h264);
    startRecording("filtered.mov", 160, 90);
    SyntheticVideo video(PixelFormat::BGRA, 160, 90);
    log->clear();

    // Every frame made here uses the same image and lasts 1/30 s; only the time and attachments
    // vary.
    const auto frame = [&](double seconds, std::optional<SampleBuffer::Attachments> attachments) {
        return SampleBuffer::video(video.image(0), MediaTime::fromSeconds(seconds), MediaTime(1, 30),
                                   std::move(attachments));
    };
    // Idle frames are dropped without logging. The next three lack a usable status (no
    // attachments, an empty set, and the status key holding the text "0"), and each logs the same
    // error.
    writer->captureEngineDidOutputVideoSampleBuffer(frame(4.0, SampleBuffer::statusAttachments(FrameStatus::Idle)));
    EXPECT_TRUE(log->records().empty()) << "idle frames are dropped without a word";
    writer->captureEngineDidOutputVideoSampleBuffer(frame(4.0, std::nullopt));
    writer->captureEngineDidOutputVideoSampleBuffer(frame(4.0, SampleBuffer::Attachments{}));
    writer->captureEngineDidOutputVideoSampleBuffer(
        frame(4.0, SampleBuffer::Attachments{{{SampleBuffer::frameStatusKey(), QStringLiteral("0")}}}));
    EXPECT_EQ(messages(LogLevel::Error), QStringList(3, "Could not extract frame status from sample buffer"));
    // None of those four frames starts the session.
    EXPECT_FALSE(writer->hasStartedSession());

    // A complete frame without an image still starts the session.
    writer->captureEngineDidOutputVideoSampleBuffer(SampleBuffer::video(
        nullptr, MediaTime::fromSeconds(4.5), MediaTime(1, 30), SampleBuffer::statusAttachments(FrameStatus::Complete)));
    EXPECT_TRUE(messages(LogLevel::Error).contains("No image buffer in complete video frame"));
    EXPECT_TRUE(writer->hasStartedSession());
    EXPECT_EQ(writer->frameCount(), 0);

    // The first appended frame carries BT.709 primaries and an empty colour-space name. The log
    // reports the name as unnamed and the unset transfer function and matrix as none.
    auto first = frame(5.0, SampleBuffer::statusAttachments(FrameStatus::Complete));
    first.imageBuffer()->colorPrimaries = ColorName::ITU_R_709_2;
    first.imageBuffer()->colorSpaceName = QString();
    writer->captureEngineDidOutputVideoSampleBuffer(first);
    EXPECT_TRUE(messages(LogLevel::Info).contains(
        "First frame buffer properties — pixelFormat: BGRA (0x42475241), colorPrimaries: ITU_R_709_2, "
        "transferFunction: none, yCbCrMatrix: none, CGColorSpace: unnamed"));
    EXPECT_TRUE(messages(LogLevel::Info).contains("First video frame appended successfully"));
    waitUntilReady(writer->videoInput());
    // Only a time after the last written 5.0 s is taken, so 5.1 s becomes the second frame.
    writer->captureEngineDidOutputVideoSampleBuffer(frame(5.0, SampleBuffer::statusAttachments(FrameStatus::Complete)));
    writer->captureEngineDidOutputVideoSampleBuffer(frame(4.9, SampleBuffer::statusAttachments(FrameStatus::Complete)));
    EXPECT_EQ(writer->frameCount(), 1) << "equal and earlier times are dropped";
    waitUntilReady(writer->videoInput());
    writer->captureEngineDidOutputVideoSampleBuffer(frame(5.1, SampleBuffer::statusAttachments(FrameStatus::Complete)));
    EXPECT_EQ(writer->frameCount(), 2);
    EXPECT_EQ(writer->lastVideoPresentationTime(), MediaTime::fromSeconds(5.1));

    ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));
    EXPECT_EQ(probeMovie(dir.filePath("filtered.mov")).streams.at(0).packetCount, 2);
}

TEST_F(AssetWriterTest, HDRProResFramesAreTaggedAndHDRHEVCFramesAreNot)
{
    // Each round asks for hdr.mov again while the previous round's file is still there, so later
    // rounds write under the next free name.
    for (const auto& [codec, format, tagged] : {std::tuple{VideoCodec::proRes422, PixelFormat::x422, true},
                                                std::tuple{VideoCodec::proRes4444, PixelFormat::RGhA, true},
                                                std::tuple{VideoCodec::hevc, PixelFormat::x420, false}}) {
        settings.setVideoCodec(codec);
        settings.setCaptureHDR(true);
        startRecording("hdr.mov", 64, 64);
        SyntheticVideo video(format, 64, 64);
        const SampleBuffer frame = video.frame(0, 1.0, 30);
        // The tags are read back from the frame passed in, so the writer must set them on that
        // frame's own image buffer. HDR HEVC frames must come back with no primaries at all.
        writer->captureEngineDidOutputVideoSampleBuffer(frame);
        EXPECT_EQ(frame.imageBuffer()->colorPrimaries.has_value(), tagged);
        if (tagged) {
            EXPECT_EQ(frame.imageBuffer()->colorPrimaries, ColorName::ITU_R_2020);
            EXPECT_EQ(frame.imageBuffer()->transferFunction, ColorName::SMPTE_ST_2084_PQ);
            EXPECT_EQ(frame.imageBuffer()->yCbCrMatrix, ColorName::ITU_R_2020);
        }
        ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));
    }
}

TEST_F(AssetWriterTest, FinishingWithoutASessionCancelsAndDeletesTheFile)
{
    // The file exists as soon as writing starts, before any sample.
    startRecording("empty.mov", 64, 64);
    ASSERT_TRUE(QFile::exists(dir.filePath("empty.mov")));
    const auto result = finish();
    ASSERT_TRUE(std::holds_alternative<AssetWriterError>(result));
    EXPECT_EQ(std::get<AssetWriterError>(result).errorCode(), Code::noFramesWritten);
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.mov")));
    // The log states the writer's status as a number, whether a session started and the frame
    // count. It then reports the empty recording and ends with the cancel.
    EXPECT_EQ(messages(LogLevel::Info).filter("Finishing writing").join('|'),
              "Finishing writing - status: 1, session started: false, frames written: 0");
    EXPECT_EQ(messages(LogLevel::Error), QStringList{"No frames were written - session was never started"});
    EXPECT_EQ(messages(LogLevel::Info).last(), "AssetWriter cancelled");
    // The writer then holds neither a platform writer nor an output URL, and a further cancel only
    // logs.
    EXPECT_FALSE(writer->assetWriter());
    EXPECT_FALSE(writer->outputURL());

    log->clear();
    {
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    EXPECT_EQ(messages(LogLevel::Info), QStringList{"AssetWriter cancelled"});
}

TEST_F(AssetWriterTest, FinishingOutOfTurnIsNotReady)
{
    const auto finishError = [&] {
        const auto result = finish();
        return std::holds_alternative<AssetWriterError>(result)
                   ? std::optional(std::get<AssetWriterError>(result).errorCode())
                   : std::nullopt;
    };
    // Only a started writer can finish, and only once.
    EXPECT_EQ(finishError(), Code::writerNotReady);
    writer->setUp(url("early.mov"), settings, 64, 64);
    EXPECT_EQ(finishError(), Code::writerNotReady) << "set up but not started";

    EXPECT_EQ(startWritingError(), std::nullopt);
    SyntheticVideo video(PixelFormat::BGRA, 64, 64);
    appendFrames(video, 3, 30);
    // Index 0 is the QUrl alternative, so the finish succeeded.
    EXPECT_EQ(finish().index(), 0u);
    EXPECT_EQ(finishError(), Code::writerNotReady) << "finished twice";
    EXPECT_EQ(messages(LogLevel::Info).filter("AssetWriter finished writing").join('|'),
              "AssetWriter finished writing 3 frames to: early.mov");

    // A finished writer is empty, still names its file, and never deletes it.
    EXPECT_FALSE(writer->assetWriter() || writer->videoInput() || writer->pixelBufferAdaptor());
    // The frame count is reset as well, from 3 to 0.
    EXPECT_EQ(writer->frameCount(), 0);
    EXPECT_EQ(writer->outputURL(), url("early.mov"));
    {
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("early.mov")));
}

TEST_F(AssetWriterTest, AFailingFileSurfacesAsWritingFailedAndCancelDeletesIt)
{
    // ProRes 422 at 640x360 is used with 20 frames, which the test expects to pass the 100 kB
    // limit set below.
    settings.setVideoCodec(VideoCodec::proRes422);
    startRecording("full.mov", 640, 360);
    // The file may not grow beyond 100 kB: writes fail as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    limited.rlim_cur = 100 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    SyntheticVideo video(PixelFormat::BGRA, 640, 360);
    for (int i = 0; i < 20; ++i) {
        waitUntilReady(writer->videoInput());
        writer->captureEngineDidOutputVideoSampleBuffer(video.frame(i, 1.0 + i / 30.0, 30));
    }
    const auto result = finish();
    // The limit is restored before any assertion, because a failing ASSERT returns from the test
    // and would leave the limit in place for later tests.
    setrlimit(RLIMIT_FSIZE, &original);

    ASSERT_TRUE(std::holds_alternative<AssetWriterError>(result));
    const AssetWriterError& error = std::get<AssetWriterError>(result);
    EXPECT_EQ(error.errorCode(), Code::writingFailed);
    ASSERT_TRUE(error.underlyingError());
    EXPECT_TRUE(messages(LogLevel::Error).contains("AssetWriter failed: " + error.underlyingError()->localizedDescription()));
    EXPECT_TRUE(writer->isWriting()) << "the failure leaves cancelling to the caller";
    EXPECT_TRUE(QFile::exists(dir.filePath("full.mov")));
    {
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    EXPECT_FALSE(writer->isWriting());
    // The file is removed only after the cancel completes, so waitUntilCancelled is awaited before
    // checking that it is gone.
    QCoro::waitFor(writer->waitUntilCancelled());
    EXPECT_FALSE(QFile::exists(dir.filePath("full.mov")));
}

// A folder on a network whose server stopped answering holds up neither the cancel nor the
// thread that called it: the unplayable file goes once the server answers again.
TEST_F(AssetWriterTest, ACancelReturnsWhileTheFolderDoesNotAnswer)
{
    StoppableMount mount;
    ASSERT_TRUE(mount.isMounted());
    writer->setUp(QUrl::fromLocalFile(mount.filePath("held.mov")), settings, 64, 64);
    ASSERT_EQ(startWritingError(), std::nullopt);
    SyntheticVideo video(PixelFormat::BGRA, 64, 64);
    appendFrames(video, 3, 30);

    // From here the mount's server stops answering, and the cancel under the lock must still
    // return nullopt.
    mount.stopAnswering();
    {
        std::lock_guard guard(writer->lock);
        EXPECT_EQ(writer->cancel(), std::nullopt);
    }
    EXPECT_FALSE(mount.answeredByWatchdog()) << "the cancel waited for the folder";
    bool cancelled = false;
    const auto wait = [&]() -> QCoro::Task<> {
        co_await writer->waitUntilCancelled();
        cancelled = true;
    };
    // The wait task starts now. qWait keeps the event loop running for 300 ms while the folder
    // stays silent, and answer then lets the deletion finish.
    QCoro::Task<> waiting = wait();
    QTest::qWait(300);
    EXPECT_FALSE(cancelled) << "the file cannot be gone while its folder does not answer";
    mount.answer();
    QCoro::waitFor(std::move(waiting));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(QFile::exists(mount.sourceFilePath("held.mov")));
}

// Wired as the view model does: the handler stops the capture, finishing then fails with
// writingFailed, and the cancel that follows keeps the seconds that reached the disk.
TEST_F(AssetWriterTest, AFullDiskEndsTheRecordingAtOnceAndKeepsWhatPlays)
{
    settings.setCaptureSystemAudio(true);
    startRecording("full.mov", 320, 180);
    std::vector<AssetWriterError> failures;
    bool onMainThread = true;
    // Records every reported failure and whether each call came on the application's main thread.
    // The cast requires each failure to be an AssetWriterError and throws std::bad_cast otherwise.
    writer->setWritingFailedHandler([&](const Error& error) {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        failures.push_back(dynamic_cast<const AssetWriterError&>(error));
    });
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    // The limit is 400 kB; the kept file checked below must hold at least a second of pictures and
    // sound and still fit within it.
    limited.rlim_cur = 400 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);

    SyntheticVideo video(PixelFormat::BGRA, 320, 180);
    const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
    int frames = 0;
    bool captureStopped = false;
    // Up to 60 s at 30 fps, each tick one frame plus 1600 sound frames (1/30 s at 48 kHz).
    // processEvents lets the handler run on the main thread inside the loop. The loop stops at the
    // first reported failure, as the capture would.
    for (; frames < 30 * 60 && !captureStopped; ++frames) {
        waitUntilReady(writer->videoInput());
        writer->captureEngineDidOutputVideoSampleBuffer(video.frame(frames, 1.0 + frames / 30.0, 30));
        waitUntilReady(writer->audioInput());
        writer->captureEngineDidOutputAudioSampleBuffer(toneBuffer(stereo, 1600, 1.0 + frames / 30.0));
        QCoreApplication::processEvents();
        captureStopped = !failures.empty();
    }
    // The finish comes after the failure, so it too ends with writingFailed.
    const auto result = finish();
    setrlimit(RLIMIT_FSIZE, &original);

    ASSERT_EQ(failures.size(), 1u) << "the handler is called once";
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(failures.front().errorCode(), Code::writingFailed);
    EXPECT_LT(frames, 30 * 30) << "the failure ends the recording within seconds of the disk filling";
    ASSERT_TRUE(std::holds_alternative<AssetWriterError>(result));
    EXPECT_EQ(std::get<AssetWriterError>(result).errorCode(), Code::writingFailed);
    {
        // Here the cancel keeps the partial file instead of deleting it.
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.size() == 1u) << "nothing more is reported after the cancel";

    ASSERT_TRUE(QFile::exists(dir.filePath("full.mov"))) << "the partial recording is kept";
    const ProbedMovie movie = probeMovie(dir.filePath("full.mov"));
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.streams.size(), 2u);
    EXPECT_GE(movie.streams[0].packetCount, 30) << "at least the first second of pictures";
    EXPECT_GE(movie.streams[0].durationSeconds, 1.0);
    EXPECT_GE(movie.streams[1].durationSeconds, 1.0);
    // The kept file never exceeds the 400 kB limit that made its writes fail.
    EXPECT_LE(QFileInfo(dir.filePath("full.mov")).size(), qint64(limited.rlim_cur));
}

// The view model cancels when stopping fails: a recording that already plays is kept, and
// completed as a plain movie of what reached the writer.
TEST_F(AssetWriterTest, ACancelledRecordingThatPlaysIsKeptAndCompleted)
{
    settings.setCaptureSystemAudio(true);
    startRecording("cancelled.mov", 320, 180);
    SyntheticVideo video(PixelFormat::BGRA, 320, 180);
    const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
    // 75 frames at 30 fps, each with 1/30 s of sound starting at 3 s: 2.5 s of media, appended as
    // fast as the inputs take it.
    for (int i = 0; i < 75; ++i) {
        waitUntilReady(writer->videoInput());
        writer->captureEngineDidOutputVideoSampleBuffer(video.frame(i, 3.0 + i / 30.0, 30));
        waitUntilReady(writer->audioInput());
        writer->captureEngineDidOutputAudioSampleBuffer(toneBuffer(stereo, 1600, 3.0 + i / 30.0));
    }
    {
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    EXPECT_TRUE(messages(LogLevel::Info).contains("Keeping the partial recording: cancelled.mov"));
    writer.reset(); // waits until the cancelled recording is closed

    const ProbedMovie movie = probeMovie(dir.filePath("cancelled.mov"));
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.streams.size(), 2u);
    // Of 2.5 s appended faster than real time: what the encoders had not taken in by the
    // cancel is dropped, the rest is kept.
    EXPECT_GE(movie.streams[0].durationSeconds, 1.0);
    EXPECT_GT(movie.streams[1].durationSeconds, 0.5);
    // With no moof box the movie is not fragmented, and its moov index comes last, after the
    // media.
    const std::vector<std::string> boxes = topLevelBoxTypes(dir.filePath("cancelled.mov"));
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0) << "a plain movie";
    EXPECT_EQ(boxes.back(), "moov");
}

// Nothing changes on the screen after half a second, while the sound goes on for four: the
// picture track lasts as long as the sound, its last picture held, not one frame per tick.
TEST_F(AssetWriterTest, AStillScreenRecordsForAsLongAsTheRecordingRan)
{
    settings.setCaptureSystemAudio(true);
    startRecording("still.mov", 320, 180);
    SyntheticVideo video(PixelFormat::BGRA, 320, 180);
    const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
    constexpr int kTicks = 120; // 4 s at 30 fps
    // Ticks 0–14 carry real pictures, half a second in all. Ticks 15–119 send idle frames without
    // an image. Every tick also appends 1600 sound frames (1/30 s), so the sound totals 4 s.
    for (int tick = 0; tick < kTicks; ++tick) {
        const double at = 10.0 + tick / 30.0;
        waitUntilReady(writer->videoInput());
        if (tick < 15)
            writer->captureEngineDidOutputVideoSampleBuffer(video.frame(tick, at, 30));
        else
            writer->captureEngineDidOutputVideoSampleBuffer(SampleBuffer::video(
                nullptr, MediaTime::fromSeconds(at), MediaTime(1, 30), SampleBuffer::statusAttachments(FrameStatus::Idle)));
        waitUntilReady(writer->audioInput());
        writer->captureEngineDidOutputAudioSampleBuffer(toneBuffer(stereo, 1600, at));
    }
    ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));

    const ProbedMovie movie = probeMovie(dir.filePath("still.mov"));
    ASSERT_EQ(movie.streams.size(), 2u);
    const ProbedStream& picture = movie.streams[0];
    const ProbedStream& sound = movie.streams[1];
    EXPECT_NEAR(sound.durationSeconds, 4.0, 0.03);
    EXPECT_NEAR(picture.startSeconds + picture.durationSeconds, sound.startSeconds + sound.durationSeconds, 1.0 / 30);
    // The still picture runs from 0.5 s to 4 s, 3.5 s in all, so three repeats at one per second
    // are expected, with one more allowed.
    EXPECT_GE(picture.packetCount, 15 + 3) << "the still picture is written again every second";
    EXPECT_LE(picture.packetCount, 15 + 3 + 1);
    // The log counts the frames the capture gave; the repeats are told apart.
    EXPECT_TRUE(messages(LogLevel::Info).contains("AssetWriter finished writing 15 frames to: still.mov"))
        << messages(LogLevel::Info).join('\n').toStdString();
    // The last "frames written:" line must show the 15 captured frames, not the 18 or 19 packets.
    EXPECT_TRUE(messages(LogLevel::Info).filter("frames written:").join("").endsWith("frames written: 15"));
    EXPECT_EQ(messages(LogLevel::Info).filter("written again").join(""), "The still picture was written again 3 times");
}

// The sound goes on for a little after the last picture: the picture is held to the end of the
// sound, and no picture of the file, held or not, lasts less than a frame or leaves the frames'
// grid (a reader that paces the pictures at the frame rate would otherwise see two at one time).
TEST_F(AssetWriterTest, ThePictureHeldToTheEndOfTheSoundLastsAtLeastAFrame)
{
    settings.setVideoCodec(VideoCodec::h264);
    settings.setContainerFormat(ContainerFormat::mp4);
    settings.setCaptureSystemAudio(true);
    constexpr int kRate = 60;
    constexpr int kFrames = 30;
    const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
    // How long the sound lasts beyond the start of the last picture, in frames.
    for (const double overhang : {1.5, 2.5, 3.05, 4.6, 7.3}) {
        SCOPED_TRACE(overhang);
        const QString name = QStringLiteral("overhang-%1.mp4").arg(overhang);
        startRecording(name, 320, 180);
        SyntheticVideo video(PixelFormat::BGRA, 320, 180);
        constexpr double kStart = 10.0;
        // Sound length in samples from the first picture's time. For overhang 1.5 it is round(30.5
        // / 60 × 48000) = 24400, so 31 ticks of 800 samples are sent with the last carrying only
        // 400, while pictures stop after tick 29.
        const int soundFrames = int(std::lround(((kFrames - 1) + overhang) / kRate * stereo.sampleRate));
        constexpr int kChunk = 800; // a frame's worth
        for (int tick = 0; tick * kChunk < soundFrames; ++tick) {
            const double at = kStart + double(tick) / kRate;
            if (tick < kFrames) {
                waitUntilReady(writer->videoInput());
                writer->captureEngineDidOutputVideoSampleBuffer(video.frame(tick, at, kRate));
            }
            waitUntilReady(writer->audioInput());
            writer->captureEngineDidOutputAudioSampleBuffer(
                toneBuffer(stereo, std::min(kChunk, soundFrames - tick * kChunk), at));
        }
        ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));

        const ProbedMovie movie = probeMovie(dir.filePath(name));
        ASSERT_EQ(movie.streams.size(), 2u);
        const ProbedStream& picture = movie.streams[0];
        const ProbedStream& sound = movie.streams[1];
        std::vector<double> times = picture.presentationSeconds;
        std::sort(times.begin(), times.end());
        ASSERT_GE(times.size(), size_t(kFrames));
        for (size_t i = 1; i < times.size(); ++i) {
            // The gap between neighbouring pictures, in frames: at least one with 1e-3 slack, and
            // a whole number to within 0.01.
            const double frames = (times[i] - times[i - 1]) * kRate;
            EXPECT_GE(frames, 1 - 1e-3) << "picture " << i << " of " << times.size();
            // On the frames' grid, where a reader guessing the frame rate from the times finds it.
            EXPECT_NEAR(frames, std::round(frames), 1e-2) << "picture " << i << " of " << times.size();
        }
        // The held picture must end where the sound ends, to within one 1/60 s frame.
        EXPECT_NEAR(picture.startSeconds + picture.durationSeconds, sound.startSeconds + sound.durationSeconds,
                    1.0 / kRate);
    }
}

// At the display's own rate up to 120 pictures a second come: the stream declares that rate and
// a level that admits its size at it, as one at 60 fps declares 60. The levels are the lowest
// for 1080p at the rate and the writer's bitrate (H.264 4.2 and HEVC 4.1 admit about 64 fps).
TEST_F(AssetWriterTest, TheStreamDeclaresTheHighestFrameRateAndALevelThatAdmitsIt)
{
    struct Case {
        VideoCodec codec;
        FrameRate rate;
        double declaredRate;
        int level; // level_idc: 42 is H.264 4.2, 123 HEVC 4.1
    };
    const Case cases[] = {
        {VideoCodec::h264, FrameRate::fps60, 60, 42},
        {VideoCodec::h264, FrameRate::native, 120, 51},
        {VideoCodec::hevc, FrameRate::fps60, 60, 123},
        {VideoCodec::hevc, FrameRate::native, 120, 150},
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("%1-%2.mov").arg(int(c.codec)).arg(rawValue(c.rate));
        SCOPED_TRACE(name.toStdString());
        settings.setVideoCodec(c.codec);
        settings.setFrameRate(c.rate);
        startRecording(name, 1920, 1080);
        SyntheticVideo video(PixelFormat::BGRA, 1920, 1080);
        // Only four frames are appended, spaced by capturedFrameRate for the chosen setting.
        appendFrames(video, 4, capturedFrameRate(c.rate));
        ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));
        const ProbedMovie movie = probeMovie(dir.filePath(name));
        ASSERT_EQ(movie.streams.size(), 1u);
        EXPECT_EQ(movie.streams[0].level, c.level);
        EXPECT_DOUBLE_EQ(codedFrameRate(dir.filePath(name)), c.declaredRate);
    }
}

TEST_F(AssetWriterTest, CancelWithoutARecordingOnlyResetsAndLogs)
{
    // A file in the same folder that belongs to no recording must survive the cancel.
    QFile unrelated(dir.filePath("keep.mov"));
    ASSERT_TRUE(unrelated.open(QIODevice::WriteOnly));
    unrelated.close();
    {
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    EXPECT_EQ(log->messages(), QStringList{"AssetWriter cancelled"});
    EXPECT_TRUE(QFile::exists(dir.filePath("keep.mov")));
}

// The movie is always a new file: a name taken by a file or a link, even between choosing it
// and starting, moves the recording on to the next free name, and nothing else is touched.
TEST_F(AssetWriterTest, ARecordingNeverReplacesAFileNorFollowsALink)
{
    QFile taken(dir.filePath("taken.mov"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("someone else's");
    taken.close();
    QFile target(dir.filePath("target.txt"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("a link's target");
    target.close();
    // taken-2.mov is a link to a real file and dangling.mov a link to nothing; both names count as
    // taken.
    ASSERT_TRUE(QFile::link(dir.filePath("target.txt"), dir.filePath("taken-2.mov")));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling.mov")));

    struct Case {
        const char* requested;
        const char* written;
    };
    // Each case writes, checks and removes its file, so taken-3.mov is free again for the next
    // case. A request for taken-2.mov continues the existing number instead of adding a second
    // suffix, so both requests end at taken-3.mov.
    for (const Case& c : {Case{"taken.mov", "taken-3.mov"}, Case{"taken-2.mov", "taken-3.mov"},
                          Case{"dangling.mov", "dangling-2.mov"}, Case{"free.mov", "free.mov"}}) {
        SCOPED_TRACE(c.requested);
        startRecording(c.requested, 64, 64);
        EXPECT_EQ(writer->outputURL(), url(c.written));
        SyntheticVideo video(PixelFormat::BGRA, 64, 64);
        appendFrames(video, 3, 30);
        const auto result = finish();
        ASSERT_TRUE(std::holds_alternative<QUrl>(result));
        EXPECT_EQ(std::get<QUrl>(result), url(c.written));
        EXPECT_TRUE(probeMovie(dir.filePath(c.written)).opened);
        QFile::remove(dir.filePath(c.written));
    }
    // The original file and the link's target must keep their contents, nothing may appear where
    // the dangling link points, and the link itself must remain.
    QFile check(dir.filePath("taken.mov"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "someone else's");
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "a link's target");
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere")));
    EXPECT_TRUE(QFileInfo(dir.filePath("dangling.mov")).isSymLink());
}

// Two recordings given the same name at once, as two processes started in the same second
// are, write two files.
TEST_F(AssetWriterTest, RecordingsStartedTogetherUnderOneNameNeverShareAFile)
{
    // Four platform writers share one path, each with a single 64x64 H.264 input, and are started
    // on four threads at once; every start must succeed.
    constexpr int kWriters = 4;
    std::vector<std::shared_ptr<MediaWriter>> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(std::make_shared<MediaWriter>(dir.filePath("same.mov"), MediaWriter::FileType::QuickTimeMovie));
        VideoOutputSettings video;
        video.codec = VideoCodecType::H264;
        video.width = 64;
        video.height = 64;
        video.compressionProperties = VideoCompressionProperties{500000, 30, 60, {}, {}};
        writers.back()->add(std::make_shared<MediaWriterInput>(video));
    }
    std::vector<std::thread> starts;
    for (const auto& one : writers)
        starts.emplace_back([one] { EXPECT_TRUE(one->startWriting()); });
    for (std::thread& start : starts)
        start.join();
    QSet<QString> paths;
    for (const auto& one : writers)
        paths.insert(one->path());
    // Each of the four names must go to exactly one writer, whatever order the threads took them
    // in.
    EXPECT_EQ(paths, (QSet<QString>{dir.filePath("same.mov"), dir.filePath("same-2.mov"), dir.filePath("same-3.mov"),
                                    dir.filePath("same-4.mov")}));
    for (const auto& one : writers)
        one->cancelWriting();
}

// A start that cannot create its file, cancelled as a failed stop is, deletes no file: neither
// the one at the name it was given nor the previous recording's, which the writer still names.
TEST_F(AssetWriterTest, AFailedStartDeletesNoFile)
{
    startRecording("first.mov", 64, 64);
    SyntheticVideo video(PixelFormat::BGRA, 64, 64);
    appendFrames(video, 3, 30);
    ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));
    QFile other(dir.filePath("other.mov"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    FaultyDisk disk;
    // FaultyDisk is told to fail an Open call with EIO, and the start must then report
    // failedToStartWriting.
    disk.failCall(FaultyDisk::Call::Open, 1, EIO);
    writer->setUp(url("other.mov"), settings, 64, 64);
    EXPECT_EQ(startWritingError(), Code::failedToStartWriting);
    {
        std::lock_guard guard(writer->lock);
        writer->cancel();
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("first.mov")));
    EXPECT_TRUE(QFile::exists(dir.filePath("other.mov")));
}

// The encoders and the file are opened away from the main thread: while the disk holds the
// start, the main thread runs on. A cancel meanwhile leaves neither a file nor a writer that
// goes on, and the start then gives writerNotReady; otherwise the start completes as usual.
TEST_F(AssetWriterTest, TheMainThreadRunsOnWhileTheStartWaitsForTheDisk)
{
    FaultyDisk disk;
    SyntheticVideo video(PixelFormat::BGRA, 64, 64);
    for (const bool cancelMeanwhile : {true, false}) {
        SCOPED_TRACE(cancelMeanwhile ? "cancelled while starting" : "started");
        const QString name = cancelMeanwhile ? QStringLiteral("cancelled.mov") : QStringLiteral("held.mov");
        disk.hold(FaultyDisk::Call::FolderSync);
        writer->setUp(url(name), settings, 64, 64);
        // The outer optional stays empty until the start task ends; the inner one holds the thrown
        // code, or nullopt when the start succeeded.
        std::optional<std::optional<Code>> outcome;
        const auto start = [&]() -> QCoro::Task<> {
            try {
                co_await writer->startWriting();
            } catch (const AssetWriterError& error) {
                outcome = error.errorCode();
                co_return;
            }
            outcome = std::optional<Code>();
        };
        // Calling start() sets the start going. QTest::qWaitFor then processes events on the main
        // thread while the folder sync is held.
        QCoro::Task<> starting = start();
        // The file is created before its folder is synced: the start is under way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath(name)); }, 10000));
        EXPECT_FALSE(outcome);
        EXPECT_FALSE(writer->isWriting());
        // While the first start is held, the writer is not yet writing and a second start is
        // refused.
        EXPECT_EQ(startWritingError(), Code::writerNotReady)
            << "a second start of the same set-up";

        if (cancelMeanwhile) {
            std::lock_guard guard(writer->lock);
            writer->cancel();
        }
        // Releasing the disk lets the held start go on. After a cancel it must end with
        // writerNotReady and remove the file it created.
        disk.release();
        QCoro::waitFor(std::move(starting));
        ASSERT_TRUE(outcome);
        if (cancelMeanwhile) {
            EXPECT_EQ(*outcome, Code::writerNotReady);
            EXPECT_FALSE(writer->assetWriter() || writer->isWriting());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(dir.filePath(name)); }, 10000))
                << "the started writer's empty file is deleted";
        } else {
            EXPECT_EQ(*outcome, std::nullopt);
            // Without the cancel, the start completes normally and the same writer takes frames
            // and finishes with three packets.
            EXPECT_TRUE(writer->isWriting());
            appendFrames(video, 3, 30);
            ASSERT_TRUE(std::holds_alternative<QUrl>(finish()));
            EXPECT_EQ(probeMovie(dir.filePath(name)).streams.at(0).packetCount, 3);
        }
    }
    writer.reset(); // its background work is done with the disk
}
