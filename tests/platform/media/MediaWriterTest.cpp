#include "FaultyDisk.h"
#include "MovieFileProbe.h"
#include "SyntheticMedia.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/PictureSize.h"
#include "platform/media/PixelBufferAdaptor.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <thread>
#include <future>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

AudioOutputSettings pcmSettings()
{
    AudioOutputSettings settings;
    settings.formatID = AudioFormatID::LinearPCM;
    settings.linearPCMBitDepth = 16;
    settings.linearPCMIsFloat = false;
    settings.linearPCMIsBigEndian = false;
    settings.linearPCMIsNonInterleaved = false;
    return settings;
}

AudioOutputSettings aacSettings()
{
    AudioOutputSettings settings;
    settings.encoderBitRate = 256000;
    return settings;
}

VideoOutputSettings videoSettings(VideoCodecType codec, int width = 320, int height = 180)
{
    VideoOutputSettings settings;
    settings.codec = codec;
    settings.width = width;
    settings.height = height;
    if (codec == VideoCodecType::H264 || codec == VideoCodecType::HEVC)
        settings.compressionProperties = VideoCompressionProperties{2000000, 30, 60, {}, {}};
    return settings;
}

void finishAndWait(MediaWriter& writer)
{
    std::promise<void> done;
    writer.finishWriting([&] { done.set_value(); });
    done.get_future().wait();
}

class MediaWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MediaWriterTest, AddsOnlyWhatTheContainerCanHoldAndOnlyBeforeWriting)
{
    struct Case {
        MediaWriter::FileType type;
        std::shared_ptr<MediaWriterInput> input;
        bool accepted;
    };
    const auto video = [](VideoCodecType codec) { return std::make_shared<MediaWriterInput>(videoSettings(codec)); };
    auto floatPCM = pcmSettings();
    floatPCM.linearPCMIsFloat = true;
    const Case cases[] = {
        {MediaWriter::FileType::MPEG4, video(VideoCodecType::H264), true},
        {MediaWriter::FileType::MPEG4, video(VideoCodecType::HEVC), true},
        {MediaWriter::FileType::MPEG4, video(VideoCodecType::ProRes422), false},
        {MediaWriter::FileType::MPEG4, video(VideoCodecType::ProRes4444), false},
        {MediaWriter::FileType::MPEG4, std::make_shared<MediaWriterInput>(aacSettings()), true},
        {MediaWriter::FileType::MPEG4, std::make_shared<MediaWriterInput>(pcmSettings()), false},
        {MediaWriter::FileType::QuickTimeMovie, video(VideoCodecType::ProRes4444), true},
        {MediaWriter::FileType::QuickTimeMovie, std::make_shared<MediaWriterInput>(pcmSettings()), true},
        {MediaWriter::FileType::QuickTimeMovie, std::make_shared<MediaWriterInput>(floatPCM), false},
        {MediaWriter::FileType::QuickTimeMovie, video(VideoCodecType::H264), true},
    };
    for (const Case& c : cases) {
        MediaWriter writer(path("a.mov"), c.type);
        EXPECT_EQ(writer.canAdd(*c.input), c.accepted);
        writer.add(c.input);
        EXPECT_FALSE(writer.canAdd(*c.input)) << "an input is added once";
    }

    MediaWriter writer(path("b.mov"), MediaWriter::FileType::QuickTimeMovie);
    writer.add(std::make_shared<MediaWriterInput>(aacSettings()));
    ASSERT_TRUE(writer.startWriting());
    EXPECT_FALSE(writer.canAdd(*std::make_shared<MediaWriterInput>(aacSettings())));
    writer.cancelWriting();
    EXPECT_EQ(writer.status(), MediaWriter::Status::Cancelled);
    EXPECT_TRUE(QFile::exists(path("b.mov"))) << "cancelling leaves deleting to the caller";
}

TEST_F(MediaWriterTest, AudioOfAnyFormatBecomesOneContinuousTrackFromTheSessionStart)
{
    MediaWriter writer(path("audio.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(pcmSettings());
    writer.add(input);
    ASSERT_TRUE(writer.startWriting());
    EXPECT_FALSE(input->append(toneBuffer({44100, 1, AudioSampleFormat::Int16}, 4410, 10.0)))
        << "no session yet";
    writer.startSession(MediaTime::fromSeconds(10.0));

    // 44.1 kHz mono Int16: 0.1 s that begins 0.05 s before the session (cut off), then 0.9 s
    // in 0.1 s buffers, a lost second, and 1 s more: 0.05 + 0.9 + 1 (silence) + 1 s.
    const AudioFormat mono{44100, 1, AudioSampleFormat::Int16};
    ASSERT_TRUE(input->append(toneBuffer(mono, 4410, 9.95)));
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(input->append(toneBuffer(mono, 4410, 9.95 + 0.1 * i)));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(input->append(toneBuffer(mono, 4410, 11.95 + 0.1 * i)));
    finishAndWait(writer);
    ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);

    const ProbedMovie movie = probeMovie(path("audio.mov"));
    ASSERT_EQ(movie.streams.size(), 1u);
    const ProbedStream& audio = movie.streams[0];
    EXPECT_EQ(audio.codecName, "pcm_s16le");
    EXPECT_EQ(audio.codecTag, "sowt");
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_NEAR(audio.startSeconds, 0.0, 0.001);
    EXPECT_NEAR(audio.durationSeconds, 2.95, 0.01);
}

TEST_F(MediaWriterTest, ASlowEncoderMakesTheInputNotReadyInsteadOfBlocking)
{
    MediaWriter writer(path("busy.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::HEVC, 1920, 1080));
    input->setExpectsMediaDataInRealTime(true);
    PixelBufferAdaptor adaptor(input, {static_cast<uint32_t>(PixelFormat::BGRA), 1920, 1080});
    writer.add(input);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());

    // Appending is far quicker than encoding 1080p HEVC, so the short queue fills.
    const PixelBufferRef image = SyntheticVideo(PixelFormat::BGRA, 1920, 1080).image(0);
    int accepted = 0;
    int notReady = 0;
    for (int i = 0; i < 40; ++i) {
        if (!input->isReadyForMoreMediaData()) {
            ++notReady;
            continue;
        }
        if (adaptor.append(image, MediaTime(i, 60)))
            ++accepted;
    }
    EXPECT_GT(notReady, 0);
    EXPECT_FALSE(adaptor.append(image, MediaTime(39, 60))) << "times must increase";
    finishAndWait(writer);
    ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);
    EXPECT_EQ(probeMovie(path("busy.mov")).streams.at(0).packetCount, accepted);
}

TEST(PixelBufferTest, ASideBeyondTheLargestPictureIsRefusedBeforeItsByteCountsOverflow)
{
    for (const auto& [width, height] : {std::pair{kMaximumPictureSide + 1, 1}, std::pair{1, kMaximumPictureSide + 1},
                                        std::pair{600000000, 1}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        EXPECT_THROW(PixelBuffer(PixelFormat::RGhA, width, height), std::invalid_argument);
    }
    const PixelBuffer largest(PixelFormat::BGRA, kMaximumPictureSide, 2);
    EXPECT_EQ(largest.plane(0).bytesPerRow, kMaximumPictureSide * 4);
}

// Frames lost here and there, as on a busy machine, over several fragments of the file, with
// an encoder that reorders pictures: each picture keeps its own time, none is squeezed into the
// time of another where a fragment ends.
TEST_F(MediaWriterTest, PicturesAtUnevenIntervalsKeepTheirOwnTimes)
{
    MediaWriter writer(path("uneven.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::HEVC));
    writer.add(input);
    PixelBufferAdaptor adaptor(input, {uint32_t(PixelFormat::BGRA), 320, 180});
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::fromSeconds(0));
    // A screen that changes now and then, whose pictures the encoder reorders.
    SyntheticVideo video(PixelFormat::BGRA, 320, 180);
    PixelBufferRef picture;
    std::vector<double> times;
    uint32_t random = 7;
    for (int tick = 0; tick < 10 * 30; ++tick) {
        random = random * 1103515245 + 12345;
        if (tick > 0 && (random >> 16) % 3 == 0)
            continue; // lost
        while (!input->isReadyForMoreMediaData())
            std::this_thread::yield();
        if (tick % 10 == 0)
            picture = video.image(tick);
        ASSERT_TRUE(adaptor.append(picture, MediaTime(tick, 30)));
        times.push_back(tick / 30.0);
    }
    finishAndWait(writer);
    ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);

    const ProbedMovie movie = probeMovie(path("uneven.mov"));
    ASSERT_EQ(movie.streams.size(), 1u);
    std::vector<double> written = movie.streams[0].presentationSeconds;
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(written[i], times[i], 1e-4) << "picture " << i;
}

// A failed write, sync or close of the movie file fails the recording, however late it comes,
// and leaves what was whole on the disk before it where it plays.
TEST_F(MediaWriterTest, EveryFailureToReachTheDiskFailsTheRecordingAndKeepsWhatPlays)
{
    struct Case {
        const char* name;
        FaultyDisk::Call call;
        int n;
        int error;
        double playsAtLeast; // seconds
    };
    // A lost write-back comes from a sync on the sync thread, after some fragments.
    const Case cases[] = {
        {"write", FaultyDisk::Call::Write, 6, ENOSPC, 1.0},
        {"sync_while_recording", FaultyDisk::Call::DataSync, 2, EIO, 1.0},
        {"close", FaultyDisk::Call::Close, 1, EIO, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".mov");
        FaultyDisk disk;
        disk.failCall(c.call, c.n, c.error);
        MediaWriter writer(file, MediaWriter::FileType::QuickTimeMovie);
        auto input = std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::H264));
        writer.add(input);
        PixelBufferAdaptor adaptor(input, {uint32_t(PixelFormat::BGRA), 320, 180});
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        SyntheticVideo video(PixelFormat::BGRA, 320, 180);
        // Paced, so that the sync thread sees fragments one by one.
        for (int i = 0; i < 6 * 30; ++i) {
            while (!input->isReadyForMoreMediaData() && writer.status() == MediaWriter::Status::Writing)
                std::this_thread::yield();
            if (writer.status() != MediaWriter::Status::Writing)
                break;
            adaptor.append(video.image(i), MediaTime(i, 30));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        finishAndWait(writer);
        EXPECT_GE(disk.calls(c.call), c.n) << "the fault was reached";
        EXPECT_EQ(writer.status(), MediaWriter::Status::Failed);
        ASSERT_TRUE(writer.error());
        EXPECT_TRUE(writer.error()->localizedDescription().contains(QString::fromLocal8Bit(strerror(c.error))))
            << writer.error()->localizedDescription().toStdString();
        EXPECT_EQ(writer.hasPlayableMedia(), true);

        const ProbedMovie movie = probeMovie(file);
        ASSERT_TRUE(movie.opened);
        ASSERT_EQ(movie.streams.size(), 1u);
        EXPECT_GE(movie.streams[0].durationSeconds + 1e-6, c.playsAtLeast);
        EXPECT_GE(movie.streams[0].packetCount, int64_t(c.playsAtLeast * 30));
    }
}

TEST_F(MediaWriterTest, AFolderThatCannotBeSyncedFailsTheStart)
{
    FaultyDisk disk;
    disk.failCall(FaultyDisk::Call::FolderSync, 1, EIO);
    MediaWriter writer(path("folder.mov"), MediaWriter::FileType::QuickTimeMovie);
    writer.add(std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::H264)));
    EXPECT_FALSE(writer.startWriting());
    EXPECT_EQ(writer.status(), MediaWriter::Status::Failed);
    ASSERT_TRUE(writer.error());
    EXPECT_TRUE(writer.error()->localizedDescription().contains(QString::fromLocal8Bit(strerror(EIO))));
}

// A disk that stops answering holds neither the encoders nor a reader of the writer's state:
// seconds of pictures are taken and encoded while a write hangs, and all reach the file once
// it returns.
TEST_F(MediaWriterTest, AHangingWriteHoldsNoEncoderNorStatusRead)
{
    FaultyDisk disk;
    MediaWriter writer(path("hanging.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::H264));
    writer.add(input);
    PixelBufferAdaptor adaptor(input, {uint32_t(PixelFormat::BGRA), 320, 180});
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());
    disk.hold(FaultyDisk::Call::Write);
    constexpr int kPictures = 4 * 30;
    auto appended = std::async(std::launch::async, [&] {
        SyntheticVideo video(PixelFormat::BGRA, 320, 180);
        for (int i = 0; i < kPictures; ++i) {
            while (!input->isReadyForMoreMediaData())
                std::this_thread::yield();
            if (writer.status() != MediaWriter::Status::Writing || !adaptor.append(video.image(i), MediaTime(i, 30)))
                return false;
        }
        return true;
    });
    // Not a measure of speed: an append that waits for the held disk never returns.
    const bool returned = appended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "appending waited for the disk";
    disk.release();
    EXPECT_TRUE(appended.get());
    finishAndWait(writer);
    ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);
    EXPECT_EQ(probeMovie(path("hanging.mov")).streams.at(0).packetCount, kPictures);
}
