// A real recording (screen, system audio, microphone) in a process of its own, killed with
// SIGKILL while it records, with a moving window or a still screen: the file it leaves must
// play, decoded to its last frames, and lack at most the last two seconds; its index tells
// readers that take the length from there the length of what the file holds.
#include "MovieFileProbe.h"
#include "RecordedMovie.h"
#include "RecordingRig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace ravelt::test;

namespace {

struct KillCase {
    const char* name;
    const char* container;
    const char* codec;
    bool still;
    const char* sound = "aac";
};

void PrintTo(const KillCase& c, std::ostream* out)
{
    *out << c.name;
}

class KilledRecordingTest : public ::testing::TestWithParam<KillCase> {};

} // namespace

TEST_P(KilledRecordingTest, LeavesAPlayableFileMissingAtMostTheLastTwoSeconds)
{
    constexpr int kSecondsBeforeKill = 5;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("killed.") + GetParam().container);
    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::SeparateChannels);
    // A group of its own: the kill takes its animated window and tone with it.
    recorder.setChildProcessModifier([] { setpgid(0, 0); });
    QStringList arguments{"--output", path,           "--container", GetParam().container,
                          "--codec",  GetParam().codec, "--sound",     GetParam().sound};
    if (GetParam().still)
        arguments << "--still";
    recorder.start(QStringLiteral(RAVELT_RECORDING_PROCESS), arguments);
    int elapsed = -1;
    QByteArray pending;
    ASSERT_TRUE(waitUntil(
        [&] {
            pending += recorder.readAllStandardOutput();
            for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
                const QByteArray line = pending.left(end);
                if (line.startsWith("elapsed "))
                    elapsed = line.mid(8).toInt();
                else if (line.startsWith("failed"))
                    ADD_FAILURE() << line.toStdString();
            }
            return elapsed >= kSecondsBeforeKill || recorder.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(recorder.state(), QProcess::Running);
    ::kill(-pid_t(recorder.processId()), SIGKILL);
    ASSERT_TRUE(recorder.waitForFinished(10000));
    ASSERT_EQ(recorder.exitStatus(), QProcess::CrashExit);

    const RecordedMovie movie = readRecordedMovie(path);
    ASSERT_TRUE(movie.opened) << "the killed recording's file opens";
    ASSERT_EQ(movie.video.size(), 1u);
    ASSERT_EQ(movie.audio.size(), 2u);
    const RecordedVideoTrack& video = movie.video[0];
    EXPECT_EQ(video.codecName, GetParam().codec);
    // A still screen has its picture written again once a second.
    EXPECT_GT(video.frameCount, GetParam().still ? 3 : 30);
    EXPECT_FALSE(video.middleFrame.isNull()) << "its pictures decode";
    // The kill came at least `elapsed` seconds after the recording started.
    EXPECT_GE(video.shownUntilSeconds, elapsed - 2.0);
    // The test sound server starts the system sound late; the microphone runs from the start,
    // less what its sine still held at the kill: it hands over two seconds at a time.
    const RecordedAudioTrack& microphone = movie.audio[1];
    EXPECT_GE(microphone.startSeconds + double(microphone.frameCount) / microphone.sampleRate, elapsed - 4.0);
    EXPECT_GT(movie.audio[0].frameCount, 0);

    // The end of the track that lasts longest as the demuxer reads the fragments; the index
    // may lack the fragments that were being synced at the kill.
    double end = 0;
    for (const ProbedStream& stream : probeMovie(path).streams)
        end = std::max(end, stream.startSeconds + stream.durationSeconds);
    const MovieBox boxes = readMovieBoxes(path);
    const MovieBox* mvhd = boxes.first("moov/mvhd");
    const MovieBox* mehd = boxes.first("moov/mvex/mehd");
    ASSERT_TRUE(mvhd && mehd) << "the index has a movie extends header";
    const double scale = double(mvhd->field(mvhd->afterTimes(), 4));
    for (const double indexed : {mehd->field(4, 8) / scale, mvhd->field(mvhd->afterTimes() + 4, 4) / scale}) {
        EXPECT_LE(indexed, end + 0.05);
        EXPECT_GE(indexed, end - 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, KilledRecordingTest,
                         ::testing::Values(KillCase{"Mov", "mov", "h264", false},
                                           KillCase{"Mp4", "mp4", "h264", false},
                                           KillCase{"StillScreenHevc", "mov", "hevc", true},
                                           KillCase{"StillScreenH264", "mp4", "h264", true},
                                           KillCase{"PcmMov", "mov", "h264", false, "pcm"}),
                         [](const auto& info) { return std::string(info.param.name); });
