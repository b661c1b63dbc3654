/*
 * Tests for the media writer that records pictures and sound into QuickTime or MPEG-4 files. A
 * helper builds the writer's inputs from settings, and the fixture gives each test its own
 * temporary folder. Each test runs the same order: add inputs, startWriting, startSession, append
 * through an input or a PixelBufferAdaptor, then finishAndWait. The finished file is then checked
 * by probing its streams or by reading its boxes directly. FaultyDisk and the MovieIndexSwitch
 * step hook inject disk failures, hangs and a failed finish, and the tests check how the writer
 * reacts to each.
 */
#include "FaultyDisk.h"
#include "MovieFileProbe.h"
#include "SyntheticMedia.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/MovieIndexSwitch.h"
#include "platform/media/PictureSize.h"
#include "platform/media/PixelBufferAdaptor.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <thread>
#include <future>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Settings for interleaved 16-bit little-endian integer PCM, which the tests expect to be stored
// with the "sowt" codec tag.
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

// Only the encoder bit rate is set; the format keeps its default, which the MPEG-4 container
// accepts in the first test.
AudioOutputSettings aacSettings()
{
    AudioOutputSettings settings;
    settings.encoderBitRate = 256000;
    return settings;
}

// Compression properties are filled in only for H264 and HEVC; ProRes codecs keep the defaults.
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

// Blocks until finishWriting calls its completion. Capturing the promise by reference is sound
// only because this function waits before it returns.
void finishAndWait(MediaWriter& writer)
{
    std::promise<void> done;
    writer.finishWriting([&] { done.set_value(); });
    done.get_future().wait();
}

// Each test gets a fresh QTemporaryDir, so file names may repeat across tests without clashing.
class MediaWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

// Each case pairs a container with an input and says whether canAdd should accept it. After add,
// canAdd must refuse the same input again. The second half checks that no input can be added once
// writing has started.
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
        // A new writer per case, so a refusal in one case cannot leak into the next.
        MediaWriter writer(path("a.mov"), c.type);
        EXPECT_EQ(writer.canAdd(*c.input), c.accepted);
        // add is called even for refused inputs, so the check after it covers both outcomes.
        writer.add(c.input);
        EXPECT_FALSE(writer.canAdd(*c.input)) << "an input is added once";
    }

    MediaWriter writer(path("b.mov"), MediaWriter::FileType::QuickTimeMovie);
    writer.add(std::make_shared<MediaWriterInput>(aacSettings()));
    ASSERT_TRUE(writer.startWriting());
    EXPECT_FALSE(writer.canAdd(*std::make_shared<MediaWriterInput>(aacSettings())));
    // Cancelling sets the Cancelled status but leaves the file on disk, as the last check expects.
    writer.cancelWriting();
    EXPECT_EQ(writer.status(), MediaWriter::Status::Cancelled);
    EXPECT_TRUE(QFile::exists(path("b.mov"))) << "cancelling leaves deleting to the caller";
}

// Mono 44.1 kHz Int16 input must come out as one 48 kHz stereo 16-bit track that starts at time
// zero, with gaps filled. Timeline: the session starts at 10 s. The first 0.1 s buffer at 9.95 s
// is cut to 0.05 s. Nine more buffers cover 10.05 to 10.95 s. Then nothing arrives for 10.95 to
// 11.95 s. Ten buffers cover 11.95 to 12.95 s. So 12.95 - 10 gives 2.95 s.
TEST_F(MediaWriterTest, AudioOfAnyFormatBecomesOneContinuousTrackFromTheSessionStart)
{
    MediaWriter writer(path("audio.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(pcmSettings());
    writer.add(input);
    ASSERT_TRUE(writer.startWriting());
    // Appending after startWriting but before startSession must fail.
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
    // The source was 44100 Hz mono, so the writer converts both the rate and the channel count.
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    // Start times are relative to the session start, so the 10 s source time maps to zero.
    EXPECT_NEAR(audio.startSeconds, 0.0, 0.001);
    EXPECT_NEAR(audio.durationSeconds, 2.95, 0.01);
}

// A real-time input must report not ready rather than block the caller while the encoder is
// behind.
TEST_F(MediaWriterTest, ASlowEncoderMakesTheInputNotReadyInsteadOfBlocking)
{
    MediaWriter writer(path("busy.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::HEVC, 1920, 1080));
    input->setExpectsMediaDataInRealTime(true);
    // The adaptor's pixel format and size match the 1080p input, so the pictures can be encoded.
    PixelBufferAdaptor adaptor(input, {static_cast<uint32_t>(PixelFormat::BGRA), 1920, 1080});
    writer.add(input);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());

    // Appending is far quicker than encoding 1080p HEVC, so the short queue fills.
    const PixelBufferRef image = SyntheticVideo(PixelFormat::BGRA, 1920, 1080).image(0);
    int accepted = 0;
    int notReady = 0;
    int lastAccepted = -1;
    // Forty tries at 60 per second: a try made while the input is not ready is counted and
    // skipped, not retried.
    for (int i = 0; i < 40; ++i) {
        if (!input->isReadyForMoreMediaData()) {
            ++notReady;
            continue;
        }
        if (adaptor.append(image, MediaTime(i, 60))) {
            ++accepted;
            lastAccepted = i;
        }
    }
    EXPECT_GT(notReady, 0);
    ASSERT_GE(lastAccepted, 0);
    // Waits until the input is ready, so the next refusal comes from the timestamp and not from a
    // full queue.
    while (!input->isReadyForMoreMediaData())
        std::this_thread::yield();
    // Reusing the last accepted time must be refused: times must rise strictly, so an equal time
    // fails too.
    EXPECT_FALSE(adaptor.append(image, MediaTime(lastAccepted, 60))) << "times must increase";
    finishAndWait(writer);
    ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);
    // Every accepted picture, and no other, must end up as a packet in the file.
    EXPECT_EQ(probeMovie(path("busy.mov")).streams.at(0).packetCount, accepted);
}

// A live input sets its encoder up on pictures of its own before the first one comes: the
// movie holds exactly the pictures appended, at their times, and starts with a key frame.
TEST_F(MediaWriterTest, ALiveMovieHoldsOnlyItsOwnPicturesFromAKeyFrame)
{
    // One case per codec family, including an MPEG-4 file, so the live setup is checked for each
    // kind of encoder.
    const std::pair<MediaWriter::FileType, VideoCodecType> cases[] = {
        {MediaWriter::FileType::QuickTimeMovie, VideoCodecType::H264},
        {MediaWriter::FileType::MPEG4, VideoCodecType::HEVC},
        {MediaWriter::FileType::QuickTimeMovie, VideoCodecType::ProRes422},
    };
    for (const auto& [type, codec] : cases) {
        SCOPED_TRACE(static_cast<int>(codec));
        // The codec's integer value keeps file names apart between cases.
        const QString file = path(QStringLiteral("live-%1.mov").arg(static_cast<int>(codec)));
        MediaWriter writer(file, type);
        auto input = std::make_shared<MediaWriterInput>(videoSettings(codec));
        input->setExpectsMediaDataInRealTime(true);
        PixelBufferAdaptor adaptor(input, {uint32_t(PixelFormat::BGRA), 320, 180});
        writer.add(input);
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        SyntheticVideo pictures(PixelFormat::BGRA, 320, 180);
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            // The loop waits for readiness, so every append is expected to succeed.
            while (!input->isReadyForMoreMediaData())
                std::this_thread::yield();
            ASSERT_TRUE(adaptor.append(pictures.image(i), MediaTime(i, 30)));
            times.push_back(i / 30.0);
        }
        finishAndWait(writer);
        ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);

        // The sample table itself, since a reader may skip what lies before the movie's start.
        const MovieBox boxes = readMovieBoxes(file);
        // stsz: at offset 8, after version/flags and the common sample size, is the sample count.
        // It must equal the number of pictures appended.
        const MovieBox* sizes = boxes.first("moov/trak/mdia/minf/stbl/stsz");
        ASSERT_TRUE(sizes);
        EXPECT_EQ(sizes->field(8, 4), times.size()) << "samples";
        // Every ProRes sample is a key frame, which the table then leaves unsaid.
        if (const MovieBox* keys = boxes.first("moov/trak/mdia/minf/stbl/stss"))
            EXPECT_EQ(keys->field(8, 4), 1u) << "the first key frame is the first sample";
        std::vector<double> written = probeMovie(file).streams.at(0).presentationSeconds;
        // Sorting removes any reordering by the encoder before the times are compared one by one.
        std::sort(written.begin(), written.end());
        ASSERT_EQ(written.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(written[i], times[i], 1e-4) << "picture " << i;
    }
}

// Sides above kMaximumPictureSide must throw before any byte count is computed. For the third
// case, a width of 600000000 at 4 bytes per pixel would need 2,400,000,000 bytes per row, more
// than a 32-bit int holds.
TEST(PixelBufferTest, ASideBeyondTheLargestPictureIsRefusedBeforeItsByteCountsOverflow)
{
    for (const auto& [width, height] : {std::pair{kMaximumPictureSide + 1, 1}, std::pair{1, kMaximumPictureSide + 1},
                                        std::pair{600000000, 1}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        EXPECT_THROW(PixelBuffer(PixelFormat::RGhA, width, height), std::invalid_argument);
    }
    // The largest allowed side must still work, with 4 bytes per pixel in the BGRA row length.
    const PixelBuffer largest(PixelFormat::BGRA, kMaximumPictureSide, 2);
    EXPECT_EQ(largest.plane(0).bytesPerRow, kMaximumPictureSide * 4);
}

// Frames lost here and there, as on a busy machine, over several fragments of the file, with
// an encoder that reorders pictures: each picture keeps its own time, none is squeezed into the
// time of another where a fragment ends.
TEST_F(MediaWriterTest, PicturesAtUnevenIntervalsKeepTheirOwnTimes)
{
    // No real-time flag here, so the loop relies only on waiting for readiness.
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
    // Fixed seed and fixed multiply-add step, so the same ticks are dropped on every run.
    uint32_t random = 7;
    // 300 ticks at 30 per second, so 10 seconds.
    for (int tick = 0; tick < 10 * 30; ++tick) {
        random = random * 1103515245 + 12345;
        // Tick 0 is always kept, so the first picture exists. After that, about one tick in three
        // is dropped.
        if (tick > 0 && (random >> 16) % 3 == 0)
            continue; // lost
        while (!input->isReadyForMoreMediaData())
            std::this_thread::yield();
        // The picture changes only every tenth tick; the ticks between re-append the same buffer,
        // so unchanged pictures still get their own times.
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
    // The file must hold exactly the kept ticks, each within 0.1 ms of its own time. A picture
    // stretched or moved at a fragment edge would fail this.
    ASSERT_EQ(written.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(written[i], times[i], 1e-4) << "picture " << i;
}

// A failed write, sync or close of the movie file fails the recording, however late it comes,
// and leaves what was whole on the disk before it where it plays.
TEST_F(MediaWriterTest, EveryFailureToReachTheDiskFailsTheRecordingAndKeepsWhatPlays)
{
    // name labels the trace and the file. call, n and error set up the FaultyDisk fault.
    // playsAtLeast is the shortest playable length the file must keep.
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
    // Cases: a 6th write fails with ENOSPC, a 2nd data sync fails with EIO, or the close fails
    // with EIO. A failed close comes after all 180 pictures, so at least 6 s must play.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".mov");
        FaultyDisk disk;
        // The fault stays active only for the life of disk, which ends with each case.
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
            // The wait also ends when the status leaves Writing, so a failure cannot leave the
            // loop spinning on an input that never becomes ready again.
            while (!input->isReadyForMoreMediaData() && writer.status() == MediaWriter::Status::Writing)
                std::this_thread::yield();
            if (writer.status() != MediaWriter::Status::Writing)
                break;
            // The result is ignored on purpose, since an append may be refused once the fault has
            // hit.
            adaptor.append(video.image(i), MediaTime(i, 30));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        finishAndWait(writer);
        // Shows the injected call was made at least n times, so the failure came from the fault
        // and not from something else.
        EXPECT_GE(disk.calls(c.call), c.n) << "the fault was reached";
        EXPECT_EQ(writer.status(), MediaWriter::Status::Failed);
        ASSERT_TRUE(writer.error());
        // The error text must contain the system message for the injected errno, for example the
        // text for ENOSPC.
        EXPECT_TRUE(writer.error()->localizedDescription().contains(QString::fromLocal8Bit(strerror(c.error))))
            << writer.error()->localizedDescription().toStdString();
        EXPECT_EQ(writer.hasPlayableMedia(), true);

        const ProbedMovie movie = probeMovie(file);
        ASSERT_TRUE(movie.opened);
        ASSERT_EQ(movie.streams.size(), 1u);
        // The 1e-6 allows for float rounding in the probed duration. With 30 pictures per second,
        // playsAtLeast 1.0 means at least 30 packets.
        EXPECT_GE(movie.streams[0].durationSeconds + 1e-6, c.playsAtLeast);
        EXPECT_GE(movie.streams[0].packetCount, int64_t(c.playsAtLeast * 30));
    }
}

// The writer syncs the folder during startWriting, so a failed folder sync makes startWriting
// return false and sets the Failed status.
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
    // The FaultyDisk is created before the writer, so the writer's calls go through it.
    FaultyDisk disk;
    MediaWriter writer(path("hanging.mov"), MediaWriter::FileType::QuickTimeMovie);
    auto input = std::make_shared<MediaWriterInput>(videoSettings(VideoCodecType::H264));
    writer.add(input);
    PixelBufferAdaptor adaptor(input, {uint32_t(PixelFormat::BGRA), 320, 180});
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());
    // From here, writes block until release(); the writer was started first, so setup is not held.
    disk.hold(FaultyDisk::Call::Write);
    constexpr int kPictures = 4 * 30;
    // Appends run on their own thread so that a blocked append would show up as a timeout and not
    // hang the test. Each step also reads status(), so a status read held by the disk would block
    // it too.
    auto appended = std::async(std::launch::async, [&] {
        SyntheticVideo video(PixelFormat::BGRA, 320, 180);
        for (int i = 0; i < kPictures; ++i) {
            while (!input->isReadyForMoreMediaData())
                std::this_thread::yield();
            // Returns false at the first refusal or once the writer leaves Writing, so
            // appended.get() tells whether all 120 pictures were taken.
            if (writer.status() != MediaWriter::Status::Writing || !adaptor.append(video.image(i), MediaTime(i, 30)))
                return false;
        }
        return true;
    });
    // Not a measure of speed: an append that waits for the held disk never returns.
    const bool returned = appended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "appending waited for the disk";
    // Releasing the disk before get() lets the held writes finish. All 120 pictures must then
    // reach the file.
    disk.release();
    EXPECT_TRUE(appended.get());
    finishAndWait(writer);
    ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);
    EXPECT_EQ(probeMovie(path("hanging.mov")).streams.at(0).packetCount, kPictures);
}

namespace {

// A track's name as its handler says it: a counted string in a QuickTime movie, else ended by
// a zero.
QString handlerName(const MovieBox& hdlr, bool quickTime)
{
    // The handler box payload includes version and flags, then predefined, handler type and 12
    // reserved bytes, so the name starts at byte 24.
    const QByteArray name = hdlr.payload.mid(24);
    // QuickTime: the first byte is the length and the name follows it; an empty payload gives an
    // empty name. MPEG-4: the name ends at the first zero byte.
    return QString::fromUtf8(quickTime ? name.mid(1, name.isEmpty() ? 0 : uint8_t(name[0])) : name.left(name.indexOf('\0')));
}

} // namespace

// What the headers say of the tracks, in the fragmented file that a recording leaves while it
// runs and in the finished one: every track plays and none is an alternative to another, the
// dates are the recording's start, the next track ID is free, the sound tracks carry their
// names, alpha is declared, and while recording the index lists no sample of the fragments
// but keeps their length.
// Once finished: each sound edit ends with its sound, and uncompressed sound has one sample
// per audio frame.
TEST_F(MediaWriterTest, TheHeadersSayWhatTheFileHolds)
{
    struct Case {
        const char* name;
        MediaWriter::FileType type;
        VideoCodecType codec;
        bool pcm;
    };
    // Covers both containers, AAC and PCM sound, and a codec with alpha (ProRes4444).
    const Case cases[] = {
        {"h264_aac_mov", MediaWriter::FileType::QuickTimeMovie, VideoCodecType::H264, false},
        {"hevc_aac_mp4", MediaWriter::FileType::MPEG4, VideoCodecType::HEVC, false},
        {"prores4444_pcm_mov", MediaWriter::FileType::QuickTimeMovie, VideoCodecType::ProRes4444, true},
    };
    // Two sound tracks, each named, so the checks can see names, titles and alternate groups for
    // more than one.
    const QStringList soundNames = {QStringLiteral("System Audio"), QStringLiteral("Microphone")};
    for (const Case& c : cases) {
        // Each case is written twice: once left fragmented, as a recording in progress leaves it,
        // and once fully finished.
        for (const bool finished : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (finished ? " finished" : " while recording"));
            const bool quickTime = c.type == MediaWriter::FileType::QuickTimeMovie;
            const QString file =
                path(QStringLiteral("%1-%2.%3").arg(c.name).arg(finished).arg(quickTime ? "mov" : "mp4"));
            // While recording: the file as finishing found it, which fails at its first step.
            if (!finished)
                MovieIndexSwitch::setStepHook([](MovieIndexSwitch::Step) { return EIO; });
            // Taken before the writer exists, so every header date must fall between this and the
            // time read after finishing.
            const QDateTime before = QDateTime::currentDateTimeUtc();
            {
                MediaWriter writer(file, c.type);
                auto video = std::make_shared<MediaWriterInput>(videoSettings(c.codec));
                writer.add(video);
                std::vector<std::shared_ptr<MediaWriterInput>> sounds;
                for (const QString& name : soundNames) {
                    sounds.push_back(std::make_shared<MediaWriterInput>(c.pcm ? pcmSettings() : aacSettings()));
                    sounds.back()->setTrackName(name);
                    writer.add(sounds.back());
                }
                PixelBufferAdaptor adaptor(video, {uint32_t(PixelFormat::BGRA), 320, 180});
                ASSERT_TRUE(writer.startWriting());
                writer.startSession(MediaTime::zero());
                SyntheticVideo pictures(PixelFormat::BGRA, 320, 180);
                const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
                // 60 pictures at 30 per second plus 1600 stereo frames per picture (48000 / 30)
                // for each sound track give two seconds of each.
                for (int i = 0; i < 60; ++i) {
                    while (!video->isReadyForMoreMediaData())
                        std::this_thread::yield();
                    ASSERT_TRUE(adaptor.append(pictures.image(i), MediaTime(i, 30)));
                    for (const auto& sound : sounds)
                        ASSERT_TRUE(sound->append(toneBuffer(stereo, 1600, i / 30.0)));
                }
                finishAndWait(writer);
                // The hook is cleared right after finishing so that it cannot touch later cases.
                MovieIndexSwitch::setStepHook({});
                EXPECT_EQ(writer.status(), finished ? MediaWriter::Status::Completed : MediaWriter::Status::Failed);
            }
            // Seconds since 1904, as the headers count.
            const auto headerTime = [](const QDateTime& time) { return uint64_t(time.toSecsSinceEpoch()) + 2082844800; };
            const uint64_t earliest = headerTime(before), latest = headerTime(QDateTime::currentDateTimeUtc());

            const MovieBox movie = readMovieBoxes(file);
            const MovieBox* mvhd = movie.first("moov/mvhd");
            ASSERT_TRUE(mvhd);
            // mvex, the fragment extension, must be present only while the file is still
            // fragmented.
            EXPECT_EQ(movie.first("moov/mvex") == nullptr, finished);
            // afterTimes() is where the timescale begins: 12 bytes in version 0 (flags plus two
            // 32-bit times) and 20 in version 1 (two 64-bit times).
            const double movieScale = double(mvhd->field(mvhd->afterTimes(), 4));
            if (!finished) {
                // The length of all the fragments, for readers that take it from the index: in
                // the movie extends header, in 64 bits that lie within one sector of the disk,
                // and in the movie header.
                const MovieBox* mehd = movie.first("moov/mvex/mehd");
                ASSERT_TRUE(mehd);
                EXPECT_EQ(mehd->field(0, 1), 1u) << "version";
                EXPECT_NEAR(double(mehd->field(4, 8)) / movieScale, 2.0, 1.0 / 30);
                // The mvhd duration follows the timescale and is 8 bytes wide in version 1, 4 in
                // version 0. It must match mehd.
                EXPECT_EQ(mvhd->field(mvhd->afterTimes() + 4, mvhd->afterTimes() == 20 ? 8 : 4), mehd->field(4, 8));
                QFile bytes(file);
                ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
                // indexOf finds the box type; the 64-bit duration starts 8 bytes later, after the
                // type and version/flags. The check is that this offset plus 8 stays within one
                // 512-byte sector. For example, an offset of 508 would cross it.
                EXPECT_LE((bytes.readAll().indexOf("mehd") + 8) % 512 + 8, 512);
            }
            const std::vector<const MovieBox*> tracks = movie.all("moov/trak");
            ASSERT_EQ(tracks.size(), 3u);
            // mvhd and each track's tkhd and mdhd are collected so their dates can be checked
            // together after the loop.
            std::vector<const MovieBox*> dated = {mvhd};
            uint64_t highestID = 0, longestTrack = 0;
            std::vector<uint64_t> soundGroups;
            QStringList names, titles;
            for (const MovieBox* track : tracks) {
                const MovieBox* tkhd = track->first("tkhd");
                const MovieBox* mdhd = track->first("mdia/mdhd");
                const MovieBox* hdlr = track->first("mdia/hdlr");
                ASSERT_TRUE(tkhd && mdhd && hdlr);
                dated.insert(dated.end(), {tkhd, mdhd});
                // Bit 0 of the tkhd flags marks the track enabled.
                EXPECT_TRUE(tkhd->field(1, 3) & 1) << "enabled";
                const int durationBytes = tkhd->afterTimes() == 20 ? 8 : 4;
                // In tkhd the track ID sits at afterTimes(), then 4 reserved bytes, then the
                // duration.
                const uint64_t trackDuration = tkhd->field(tkhd->afterTimes() + 8, durationBytes);
                if (!finished) {
                    // Readers add what the fragmented index lists to the fragments' samples.
                    EXPECT_EQ(track->first("mdia/minf/stbl/stts")->field(4, 4), 0u) << "no sample times";
                    // The track's and its media's lengths, as far as the fragments go.
                    EXPECT_NEAR(trackDuration / movieScale, 2.0, 1.0 / 30);
                    // The media duration over the media's own timescale must also be about two
                    // seconds.
                    EXPECT_NEAR(double(mdhd->field(mdhd->afterTimes() + 4, mdhd->afterTimes() == 20 ? 8 : 4))
                                    / double(mdhd->field(mdhd->afterTimes(), 4)),
                                2.0, 1.0 / 30);
                }
                highestID = std::max(highestID, tkhd->field(tkhd->afterTimes(), 4));
                longestTrack = std::max(longestTrack, trackDuration);
                // Video tracks only have their sample description depth checked; the sound checks
                // below are skipped for them.
                if (hdlr->field(8, 4) == fourCC('v', 'i', 'd', 'e')) {
                    // The depth of the sample description: 32 where the pictures carry alpha.
                    EXPECT_EQ(track->first("mdia/minf/stbl/stsd")->field(90, 2),
                              c.codec == VideoCodecType::ProRes4444 ? 32u : 24u);
                    continue;
                }
                // After the duration come 8 reserved bytes and the 2-byte layer, so +10 reaches
                // the alternate group.
                soundGroups.push_back(tkhd->field(tkhd->afterTimes() + 8 + durationBytes + 10, 2));
                names.append(handlerName(*hdlr, quickTime));
                const MovieBox* title = track->first("udta/name");
                titles.append(title ? QString::fromUtf8(title->payload) : QString());
                if (!finished)
                    continue;
                const uint64_t mediaDuration = mdhd->field(mdhd->afterTimes() + 4, mdhd->afterTimes() == 20 ? 8 : 4);
                // Only finished files are expected to carry an edit list for each sound track.
                const MovieBox* elst = track->first("edts/elst");
                ASSERT_TRUE(elst);
                // Version 0, so each entry is 12 bytes: duration in the movie scale, media time,
                // and rate.
                ASSERT_EQ(elst->field(0, 1), 0u);
                const int edits = int(elst->field(4, 4));
                ASSERT_GE(edits, 1);
                uint64_t editsDuration = 0;
                for (int i = 0; i < edits; ++i)
                    editsDuration += elst->field(8 + 12 * i, 4);
                EXPECT_EQ(editsDuration, trackDuration) << "the track lasts as long as its edits";
                const int last = 8 + 12 * (edits - 1);
                const uint64_t shownFrom = elst->field(last + 4, 4);
                // The last edit's duration is converted from the movie scale into media units.
                // This assumes a 48000 sound timescale. Adding it to its start must give the media
                // duration, within one movie tick.
                const double shownUntil = shownFrom + elst->field(last, 4) * 48000.0 / movieScale;
                EXPECT_NEAR(shownUntil, double(mediaDuration), 48000.0 / movieScale) << "the edit ends with the sound";
                if (c.pcm) {
                    const MovieBox* stsd = track->first("mdia/minf/stbl/stsd");
                    // The sample entry format lies after version/flags, entry count and entry
                    // size, at byte 12.
                    EXPECT_EQ(stsd->payload.mid(12, 4), "sowt");
                    // The sound description version follows the 8-byte entry header, 6 reserved
                    // bytes and the data reference index, at byte 24.
                    EXPECT_EQ(stsd->field(24, 2), 0u) << "a version-0 sound description";
                    const MovieBox* stsz = track->first("mdia/minf/stbl/stsz");
                    EXPECT_EQ(stsz->field(4, 4), 4u) << "bytes of one stereo 16-bit frame";
                    // One sample per audio frame: the sample count equals the media duration, in
                    // frames at 48 kHz.
                    EXPECT_EQ(stsz->field(8, 4), mediaDuration);
                    const MovieBox* stts = track->first("mdia/minf/stbl/stts");
                    uint64_t samples = 0, time = 0;
                    // Each stts entry is a count and a delta. The counts must add up to the frame
                    // count, and count times delta must add up to the duration, so every delta is
                    // one frame.
                    for (uint64_t i = 0; i < stts->field(4, 4); ++i) {
                        samples += stts->field(8 + 8 * int(i), 4);
                        time += stts->field(8 + 8 * int(i), 4) * stts->field(12 + 8 * int(i), 4);
                    }
                    EXPECT_EQ(samples, mediaDuration);
                    EXPECT_EQ(time, mediaDuration);
                }
            }
            for (const MovieBox* header : dated) {
                SCOPED_TRACE(header->type);
                EXPECT_GE(header->creationTime(), earliest);
                EXPECT_LE(header->creationTime(), latest);
                // Equal creation and modification times show that finishing did not restamp the
                // headers.
                EXPECT_EQ(header->modificationTime(), header->creationTime());
            }
            // The next track ID comes 76 bytes after the duration (rate, volume, reserved bytes,
            // matrix and predefined fields), at +88 in version 1 or +84 in version 0. It must be
            // above every track ID used.
            EXPECT_GT(mvhd->field(mvhd->afterTimes() + (mvhd->afterTimes() == 20 ? 88 : 84), 4), highestID)
                << "the next track ID is free";
            // The movie lasts as long as its longest track.
            EXPECT_EQ(mvhd->field(mvhd->afterTimes() + 4, mvhd->afterTimes() == 20 ? 8 : 4), longestTrack);
            EXPECT_EQ(names, soundNames);
            EXPECT_EQ(titles, soundNames);
            ASSERT_EQ(soundGroups.size(), 2u);
            // Different alternate groups show that neither sound track is an alternative to the
            // other, so players keep both.
            EXPECT_NE(soundGroups[0], soundGroups[1]) << "neither sound track is an alternative to the other";
        }
    }
}
