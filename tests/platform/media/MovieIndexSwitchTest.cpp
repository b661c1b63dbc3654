#include "FaultyDisk.h"
#include "MovieFileProbe.h"
#include "SyntheticMedia.h"
#include "platform/media/FragmentedMovieFinalizer.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/MovieIndexSwitch.h"
#include "platform/media/PixelBufferAdaptor.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

using Step = MovieIndexSwitch::Step;

// How far a movie plays in a reader: every picture decoded from the start, without an error.
struct Playback {
    bool clean = false; // opened and decoded to the end without an error
    int pictures = 0;
    int soundPackets = 0;
    // The first and last decoded pictures: their checksums (FFmpeg) or times (GStreamer).
    QString firstPicture;
    QString lastPicture;
    QString errors;
};

QString run(const QString& program, const QStringList& arguments, bool* ok)
{
    QProcess process;
    process.start(program, arguments);
    *ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
}

// FFmpeg decodes both tracks in full; its checksum of each frame tells pictures and sound apart.
Playback playWithFFmpeg(const QString& path)
{
    Playback playback;
    bool ok = false;
    QProcess process;
    process.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"});
    ok = process.waitForFinished(60000) && process.exitCode() == 0;
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    playback.clean = ok && errors.trimmed().isEmpty();
    playback.errors = errors.left(400);
    for (const QString& line : lines) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(',');
        if (fields.size() < 6)
            continue;
        if (fields[0].trimmed() == "0") {
            if (playback.pictures++ == 0)
                playback.firstPicture = fields[5].trimmed();
            playback.lastPicture = fields[5].trimmed();
        } else {
            ++playback.soundPackets;
        }
    }
    return playback;
}

// GStreamer's demuxer and decoders: every decoded picture's time.
Playback playWithGStreamer(const QString& path)
{
    Playback playback;
    bool ok = false;
    const QString output = run("gst-launch-1.0", {"-v", "filesrc", "location=" + path, "!", "decodebin", "!",
                                                  "video/x-raw", "!", "fakesink", "silent=false"},
                               &ok);
    playback.clean = ok && !output.contains("ERROR");
    playback.errors = output.contains("ERROR") ? output.mid(output.indexOf("ERROR"), 400) : QString();
    static const QRegularExpression buffer(R"(chain.*pts: (\d+):(\d+):(\d+\.\d+))");
    for (auto match = buffer.globalMatch(output); match.hasNext();) {
        const auto found = match.next();
        const double seconds =
            found.captured(1).toDouble() * 3600 + found.captured(2).toDouble() * 60 + found.captured(3).toDouble();
        if (playback.pictures++ == 0)
            playback.firstPicture = QString::number(seconds, 'f', 6);
        playback.lastPicture = QString::number(seconds, 'f', 6);
    }
    return playback;
}

// Whether `actual` plays from the same start to at least where `fragmented` did.
void expectPlaysAsFarAs(const Playback& actual, const Playback& fragmented, const char* reader)
{
    SCOPED_TRACE(reader);
    EXPECT_TRUE(actual.clean) << actual.errors.toStdString();
    EXPECT_EQ(actual.firstPicture, fragmented.firstPicture) << "the first picture";
    EXPECT_EQ(actual.lastPicture, fragmented.lastPicture) << "the last picture";
    EXPECT_GE(actual.pictures, fragmented.pictures);
    // FFmpeg reads the fragments without their edit list: it also hands out the sound
    // encoder's priming packet, which the full index leaves out.
    EXPECT_GE(actual.soundPackets, fragmented.soundPackets - 1);
}

class MovieIndexSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The writer's own fragmented file, as it was when finishing began: the switch's
        // first step fails, which leaves it so.
        m_fragmented = m_dir.filePath("fragmented.mov");
        MovieIndexSwitch::setStepHook([](Step) { return EIO; });
        record(m_fragmented);
        MovieIndexSwitch::setStepHook({});
        const std::vector<std::string> boxes = topLevelBoxTypes(m_fragmented);
        ASSERT_GE(std::count(boxes.begin(), boxes.end(), "moof"), 3) << "fragments of a second";
    }
    void TearDown() override { MovieIndexSwitch::setStepHook({}); }

    struct Recorded {
        MediaWriter::Status status;
        bool playable;
    };
    // Three seconds of pictures and sound; the writer's status and whether it kept media that
    // plays, once finished. `midway` is called two seconds in, `beforeFinishing` once all is
    // handed over.
    Recorded record(const QString& file, const std::function<void()>& midway = {},
                    const std::function<void()>& beforeFinishing = {})
    {
        MediaWriter writer(file, MediaWriter::FileType::QuickTimeMovie);
        VideoOutputSettings video;
        video.codec = VideoCodecType::H264;
        video.width = 320;
        video.height = 180;
        video.compressionProperties = VideoCompressionProperties{1000000, 30, 60, {}, {}};
        auto videoInput = std::make_shared<MediaWriterInput>(video);
        AudioOutputSettings audio;
        audio.encoderBitRate = 128000;
        auto audioInput = std::make_shared<MediaWriterInput>(audio);
        writer.add(videoInput);
        writer.add(audioInput);
        PixelBufferAdaptor adaptor(videoInput, {uint32_t(PixelFormat::BGRA), 320, 180});
        EXPECT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        SyntheticVideo pictures(PixelFormat::BGRA, 320, 180);
        const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
        int audioBuffers = 0;
        for (int i = 0; i < 90; ++i) {
            if (i == 60 && midway)
                midway();
            while (!videoInput->isReadyForMoreMediaData())
                std::this_thread::yield();
            adaptor.append(pictures.image(i), MediaTime(i, 30));
            for (; audioBuffers * 0.02 < (i + 1) / 30.0; ++audioBuffers)
                audioInput->append(toneBuffer(stereo, 960, audioBuffers * 0.02));
        }
        if (beforeFinishing)
            beforeFinishing();
        std::promise<void> done;
        writer.finishWriting([&] { done.set_value(); });
        done.get_future().wait();
        return {writer.status(), writer.hasPlayableMedia()};
    }

    QString copyOfFragmented(const QString& name)
    {
        const QString copy = m_dir.filePath(name);
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(m_fragmented, copy));
        return copy;
    }

    QTemporaryDir m_dir;
    QString m_fragmented;
};

std::optional<Error> finalizeFile(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR);
    if (fd < 0)
        return Error(QStringLiteral("test"), errno, QStringLiteral("open"));
    std::optional<Error> error = FragmentedMovieFinalizer::finalize(fd);
    ::close(fd);
    return error;
}

} // namespace

// Finishing stopped by an error or a kill before each of its writes and syncs leaves a file
// that FFmpeg and GStreamer play in full from its first picture, as they did the fragmented one.
TEST_F(MovieIndexSwitchTest, FinishingStoppedAtAnyStepLeavesAFileThatPlaysInFull)
{
    std::vector<Step> steps;
    MovieIndexSwitch::setStepHook([&](Step step) {
        steps.push_back(step);
        return 0;
    });
    const QString whole = copyOfFragmented("whole.mov");
    ASSERT_FALSE(finalizeFile(whole));
    MovieIndexSwitch::setStepHook({});
    const std::vector<std::string> boxes = topLevelBoxTypes(whole);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_GE(std::count(boxes.begin(), boxes.end(), "mdat"), 3);
    ASSERT_GE(steps.size(), 10u) << "three fragments and the random-access index are retired";

    const Playback ffmpeg = playWithFFmpeg(m_fragmented), gstreamer = playWithGStreamer(m_fragmented);
    ASSERT_TRUE(ffmpeg.clean && gstreamer.clean) << ffmpeg.errors.toStdString() << gstreamer.errors.toStdString();
    ASSERT_GE(ffmpeg.pictures, 89);
    ASSERT_GT(ffmpeg.soundPackets, 100);
    ASSERT_GE(gstreamer.pictures, 89);
    expectPlaysAsFarAs(playWithFFmpeg(whole), ffmpeg, "ffmpeg, finished");
    expectPlaysAsFarAs(playWithGStreamer(whole), gstreamer, "gstreamer, finished");

    for (size_t stop = 0; stop < steps.size(); ++stop) {
        for (const bool kill : {false, true}) {
            SCOPED_TRACE(testing::Message() << (kill ? "killed" : "failed") << " before step " << stop << " (kind "
                                            << int(steps[stop]) << ")");
            const QString file = copyOfFragmented(QStringLiteral("stopped-%1-%2.mov").arg(stop).arg(kill));
            size_t reached = 0;
            MovieIndexSwitch::setStepHook([&](Step) {
                if (reached++ < stop)
                    return 0;
                if (kill)
                    _exit(0);
                return EIO;
            });
            if (kill) {
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    finalizeFile(file);
                    _exit(1); // not stopped
                }
                int status = 0;
                waitpid(child, &status, 0);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kill came";
            } else {
                const std::optional<Error> error = finalizeFile(file);
                ASSERT_TRUE(error);
                EXPECT_TRUE(error->localizedDescription().contains(QString::fromLocal8Bit(strerror(EIO))));
            }
            MovieIndexSwitch::setStepHook({});
            expectPlaysAsFarAs(playWithFFmpeg(file), ffmpeg, "ffmpeg");
            expectPlaysAsFarAs(playWithGStreamer(file), gstreamer, "gstreamer");
        }
    }
}

// A failure after the full index was written fails the recording, and the writer keeps the
// file as the switch left it, rather than cutting it back to the fragments' end.
TEST_F(MovieIndexSwitchTest, TheWriterKeepsAFileWhoseFinishingFailedLate)
{
    MovieIndexSwitch::setStepHook([](Step step) { return step == Step::RetireFragmentIndex ? EIO : 0; });
    const QString file = m_dir.filePath("late.mov");
    EXPECT_EQ(record(file).status, MediaWriter::Status::Failed);
    MovieIndexSwitch::setStepHook({});
    const Playback played = playWithFFmpeg(file);
    EXPECT_TRUE(played.clean) << played.errors.toStdString();
    EXPECT_EQ(played.pictures, 90);
    EXPECT_GT(QFileInfo(file).size(), QFileInfo(m_fragmented).size()) << "the full index is kept";
}

// The sync thread's sync of the last fragments fails while the file is being finished, as a
// lost write-back does, which the system reports once only, so the finisher's own syncs
// succeed. The recording fails, and the file keeps the fragments that were on the disk, with
// the index they need to play.
TEST_F(MovieIndexSwitchTest, ASyncThatFailsWhileFinishingLeavesWhatWasOnTheDisk)
{
    FaultyDisk disk;
    std::atomic<int> failing = 0;
    // Should the finisher start before the failure is known, the sync fails under it.
    MovieIndexSwitch::setStepHook([&](Step) {
        while (disk.calls(FaultyDisk::Call::DataSync) < failing)
            std::this_thread::yield();
        disk.release();
        return 0;
    });
    std::future<void> released;
    const QString file = m_dir.filePath("lost.mov");
    const Recorded recorded = record(
        file,
        [&] {
            // Once the first fragment's sync has begun, the next one fails, answering late.
            for (int i = 0; i < 30000 && disk.calls(FaultyDisk::Call::DataSync) < 1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            failing = disk.calls(FaultyDisk::Call::DataSync) + 1;
            disk.failCall(FaultyDisk::Call::DataSync, failing, EIO);
            disk.hold(FaultyDisk::Call::DataSync);
        },
        [&] {
            released = std::async(std::launch::async, [&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                disk.release();
            });
        });
    released.wait();
    MovieIndexSwitch::setStepHook({});
    EXPECT_GE(disk.calls(FaultyDisk::Call::DataSync), failing.load()) << "the fault was reached";
    EXPECT_EQ(recorded.status, MediaWriter::Status::Failed);
    EXPECT_TRUE(recorded.playable);
    const Playback played = playWithFFmpeg(file);
    EXPECT_TRUE(played.clean) << played.errors.toStdString();
    EXPECT_GE(played.pictures, 30) << "the fragments on the disk play";
}
