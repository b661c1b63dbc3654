/*
 * Records three seconds of synthetic pictures and tone for each of twelve combinations of codec,
 * container, HDR and audio tracks. It then probes the finished file and compares the brand,
 * streams, encoding, colours, timing, key frames, bitrate and parameter-set placement with what
 * the case expects. Each case configures the settings, starts through the fixture, feeds the
 * writer at the pace its inputs accept, and finishes before the file is probed.
 */
#include "AssetWriterFixture.h"
#include "MovieFileProbe.h"

using namespace ravelt;
using namespace ravelt::test;

namespace {

// One parameterised case: the fields up to audioCodec choose the settings, and the rest are what
// the probe must report for the file's major brand and its video stream.
struct FileCase {
    const char* name;
    ContainerFormat container;
    VideoCodec codec;
    bool hdr;
    bool alphaRequested;
    int audioTracks; // 0, 1 (system audio) or 2 (and microphone)
    AudioCodec audioCodec;
    // Expected.
    const char* brand;
    const char* codecName;
    const char* codecTag;
    const char* profile;
    const char* pixelFormat;
    // hdrColors selects the BT.2020/PQ colour checks instead of BT.709; it is true exactly for the
    // HDR HEVC and HDR ProRes cases.
    bool hdrColors;
};

// Prints only the case name, which is what gtest shows for a failing parameter.
std::ostream& operator<<(std::ostream& out, const FileCase& c)
{
    return out << c.name;
}

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrameRate = 30;
// 90 frames at 30 fps make three seconds, the length every stream is checked against.
constexpr int kFrames = 90;
constexpr double kStart = 100.0;

class AssetWriterFileTest : public AssetWriterFixture, public ::testing::WithParamInterface<FileCase> {
protected:
    // Three seconds of pictures with system audio and microphone in 10 ms buffers between
    // them, each appended when its input is ready, as a live source would.
    void record(PixelFormat format)
    {
        SyntheticVideo video(format, kWidth, kHeight);
        const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
        int audioBuffers = 0;
        for (int i = 0; i < kFrames; ++i) {
            waitUntilReady(writer->videoInput());
            writer->captureEngineDidOutputVideoSampleBuffer(video.frame(i, kStart + double(i) / kFrameRate, kFrameRate));
            // After each picture, sound is added up to the end of that picture's interval. For
            // frame 0, buffers at 0, 10, 20 and 30 ms go in, and 40 ms waits because it is not
            // below 1/30 s. Over the whole recording the sound reaches three seconds.
            for (; audioBuffers * 0.01 < double(i + 1) / kFrameRate; ++audioBuffers) {
                const double at = kStart + audioBuffers * 0.01;
                // An input exists only when its audio setting is on, so a case with fewer audio
                // tracks skips the missing ones.
                if (writer->audioInput()) {
                    waitUntilReady(writer->audioInput());
                    writer->captureEngineDidOutputAudioSampleBuffer(toneBuffer(stereo, 480, at));
                }
                if (writer->microphoneInput()) {
                    waitUntilReady(writer->microphoneInput());
                    writer->captureEngineDidOutputMicrophoneSampleBuffer(toneBuffer(stereo, 480, at));
                }
            }
        }
    }
};

} // namespace

TEST_P(AssetWriterFileTest, WritesAPlayableMovieWithTheChosenTracksAndEncoding)
{
    const FileCase& c = GetParam();
    settings.setContainerFormat(c.container);
    settings.setVideoCodec(c.codec);
    settings.setCaptureHDR(c.hdr);
    settings.setCaptureAlphaChannel(c.alphaRequested);
    settings.setAudioCodec(c.audioCodec);
    settings.setCaptureSystemAudio(c.audioTracks >= 1);
    settings.setCaptureMicrophone(c.audioTracks >= 2);
    settings.setFrameRate(FrameRate::fps30);
    settings.setVideoQuality(VideoQuality::medium);
    // The file takes the case name, with the container's raw value as its extension.
    const QString name = QString::fromLatin1(c.name) + "." + rawValue(c.container);
    startRecording(name, kWidth, kHeight);
    // Frames come in the pixel format the writer itself names for this HDR setting and codec.
    record(AssetWriter::sourcePixelFormat(c.hdr, c.codec));
    // All 90 pictures must be counted before finishing, because the packet count below is checked
    // against the same number.
    ASSERT_EQ(writer->frameCount(), kFrames);
    const auto result = finish();
    ASSERT_TRUE(std::holds_alternative<QUrl>(result));
    EXPECT_EQ(std::get<QUrl>(result), url(name));

    const ProbedMovie movie = probeMovie(dir.filePath(name));
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.majorBrand, c.brand);
    // Streams are expected in the order video, system audio, microphone, so the count is one plus
    // the audio tracks.
    ASSERT_EQ(movie.streams.size(), size_t(1 + c.audioTracks));

    const ProbedStream& video = movie.streams[0];
    EXPECT_EQ(video.mediaType, "video");
    EXPECT_EQ(video.codecName, c.codecName);
    EXPECT_EQ(video.codecTag, c.codecTag);
    EXPECT_EQ(video.profile, c.profile);
    EXPECT_EQ(video.pixelFormat, c.pixelFormat);
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    EXPECT_EQ(video.colorPrimaries, c.hdrColors ? "bt2020" : "bt709");
    EXPECT_EQ(video.colorTransfer, c.hdrColors ? "smpte2084" : "bt709");
    EXPECT_EQ(video.colorSpace, c.hdrColors ? "bt2020nc" : "bt709");
    // HDR10 metadata is expected only for HDR HEVC; HDR ProRes carries the BT.2020/PQ tags without
    // it.
    EXPECT_EQ(video.hasHDR10Metadata, c.hdrColors && c.codec == VideoCodec::hevc);
    EXPECT_EQ(video.packetCount, kFrames);
    // 90 frames at 30 fps must last 3 s to within 2 ms, far under one 33 ms frame.
    EXPECT_NEAR(video.durationSeconds, double(kFrames) / kFrameRate, 0.002);
    EXPECT_NEAR(video.averageFrameRate(), kFrameRate, 0.05);

    const bool prores = c.codec == VideoCodec::proRes422 || c.codec == VideoCodec::proRes4444;
    // ProRes is checked as intra-only: the longest gap between key frames is one frame. The other
    // codecs need at least two key frames in 90 pictures, none more than 60 frames (two seconds)
    // apart. Their average bitrate must also fall between 0.6 and 1.4 times the target the writer
    // computes for these settings.
    if (prores) {
        EXPECT_EQ(video.longestKeyFrameInterval(), 1);
    } else {
        EXPECT_GE(video.keyFrameIndices.size(), 2u);
        EXPECT_LE(video.longestKeyFrameInterval(), 2 * kFrameRate);
        const double target = writer->makeVideoSettings(settings, kWidth, kHeight).compressionProperties->averageBitRate;
        EXPECT_GT(video.averageBitRate(), 0.6 * target);
        EXPECT_LT(video.averageBitRate(), 1.4 * target);
        // The stream's own timing gives the frame rate, not the clock of the pictures' times.
        EXPECT_DOUBLE_EQ(codedFrameRate(dir.filePath(name)), kFrameRate);
        // The sample entry (avc1, hvc1) holds every parameter set: none comes in the stream.
        const std::set<int> parameterSets =
            c.codec == VideoCodec::h264 ? std::set<int>{7, 8} : std::set<int>{32, 33, 34};
        for (const int type : video.nalUnitTypesInPackets)
            EXPECT_FALSE(parameterSets.count(type)) << "NAL unit type " << type << " in a packet";
        // Nor does the encoder's account of its settings say that they come there.
        for (const std::string& text : video.userDataTexts)
            EXPECT_EQ(text.find(" repeat-headers"), std::string::npos) << text;
    }

    // Audio tracks follow the video at indices 1 and 2 and share one codec. AAC must be the LC
    // profile; PCM must be 16-bit little-endian under the sowt tag.
    for (int track = 1; track <= c.audioTracks; ++track) {
        SCOPED_TRACE(track);
        const ProbedStream& audio = movie.streams[size_t(track)];
        EXPECT_EQ(audio.mediaType, "audio");
        EXPECT_EQ(audio.codecName, c.audioCodec == AudioCodec::aac ? "aac" : "pcm_s16le");
        EXPECT_EQ(audio.codecTag, c.audioCodec == AudioCodec::aac ? "mp4a" : "sowt");
        if (c.audioCodec == AudioCodec::aac)
            EXPECT_EQ(audio.profile, "LC");
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        // Audio gets 50 ms of slack on three seconds, five 10 ms buffers, looser than the video's
        // 2 ms.
        EXPECT_NEAR(audio.durationSeconds, double(kFrames) / kFrameRate, 0.05);
    }

    // The HEVC-with-alpha case must log exactly this one Info line from the MediaWriter category,
    // and its file is checked above as plain Main-profile HEVC.
    if (c.alphaRequested && c.codec == VideoCodec::hevc)
        EXPECT_EQ(log->messages(QStringLiteral("MediaWriter"), LogLevel::Info),
                  QStringList{"HEVC with alpha is not available: the alpha channel is dropped"});

    // This check does not depend on whether alpha was requested: no ProRes 4444 case asks for it,
    // yet the SDR one must keep the source's alpha gradient. Four columns of the first row are
    // compared, with the expected 8-bit alpha scaled to 0–1023 (255 becomes 1023) and a tolerance
    // of 4.
    if (c.codec == VideoCodec::proRes4444 && !c.hdr) {
        // The alpha gradient of the source survives.
        const std::vector<int> alpha = firstFrameAlphaRow(dir.filePath(name));
        ASSERT_EQ(alpha.size(), size_t(kWidth));
        for (int x : {0, kWidth / 4, kWidth / 2, kWidth - 1})
            EXPECT_NEAR(alpha[size_t(x)], SyntheticVideo::expectedAlpha8(x, kWidth) * 1023 / 255, 4) << "x " << x;
    }
}

// mp4 cases expect the isom brand and mov cases qt; ProRes is tried only in mov. The last lambda
// names each instance after its case, for example
// Movies/AssetWriterFileTest.WritesAPlayableMovieWithTheChosenTracksAndEncoding/h264_mov_silent.
INSTANTIATE_TEST_SUITE_P(
    Movies, AssetWriterFileTest,
    ::testing::Values(
        FileCase{"h264_mov_silent", ContainerFormat::mov, VideoCodec::h264, false, false, 0, AudioCodec::aac, "qt  ",
                 "h264", "avc1", "High", "yuv420p", false},
        FileCase{"h264_mov_aac", ContainerFormat::mov, VideoCodec::h264, false, false, 1, AudioCodec::aac, "qt  ",
                 "h264", "avc1", "High", "yuv420p", false},
        FileCase{"h264_mp4_two_aac", ContainerFormat::mp4, VideoCodec::h264, false, false, 2, AudioCodec::aac, "isom",
                 "h264", "avc1", "High", "yuv420p", false},
        FileCase{"hevc_mov_two_pcm", ContainerFormat::mov, VideoCodec::hevc, false, false, 2, AudioCodec::pcm, "qt  ",
                 "hevc", "hvc1", "Main", "yuv420p", false},
        FileCase{"hevc_mp4_aac", ContainerFormat::mp4, VideoCodec::hevc, false, false, 1, AudioCodec::aac, "isom",
                 "hevc", "hvc1", "Main", "yuv420p", false},
        FileCase{"hevc_hdr_mov_two_aac", ContainerFormat::mov, VideoCodec::hevc, true, false, 2, AudioCodec::aac,
                 "qt  ", "hevc", "hvc1", "Main 10", "yuv420p10le", true},
        FileCase{"hevc_hdr_mp4_aac", ContainerFormat::mp4, VideoCodec::hevc, true, false, 1, AudioCodec::aac, "isom",
                 "hevc", "hvc1", "Main 10", "yuv420p10le", true},
        // This encoder has no alpha layer: plain HEVC.
        FileCase{"hevc_alpha_mov", ContainerFormat::mov, VideoCodec::hevc, false, true, 0, AudioCodec::aac, "qt  ",
                 "hevc", "hvc1", "Main", "yuv420p", false},
        FileCase{"prores422_mov_pcm", ContainerFormat::mov, VideoCodec::proRes422, false, false, 1, AudioCodec::pcm,
                 "qt  ", "prores", "apcn", "Standard", "yuv422p10le", false},
        FileCase{"prores422_hdr_mov", ContainerFormat::mov, VideoCodec::proRes422, true, false, 0, AudioCodec::aac,
                 "qt  ", "prores", "apcn", "Standard", "yuv422p10le", true},
        FileCase{"prores4444_mov_two_pcm", ContainerFormat::mov, VideoCodec::proRes4444, false, false, 2,
                 AudioCodec::pcm, "qt  ", "prores", "ap4h", "4444", "yuva444p12le", false},
        FileCase{"prores4444_hdr_mov", ContainerFormat::mov, VideoCodec::proRes4444, true, false, 0, AudioCodec::aac,
                 "qt  ", "prores", "ap4h", "4444", "yuva444p12le", true}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });
