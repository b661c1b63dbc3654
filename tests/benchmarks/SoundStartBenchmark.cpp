// Records the screen with a continuous tone on both sound tracks (one played into the default
// sink, the test desktop's microphone), ten times for 4 s each in one process, the first
// recording after the process starts included, and prints for each: how long the start took
// (asking the engine to start until its recording runs), the silence each track begins with
// after the picture's start, and how much earlier than the picture each track ends. The
// engine prepares the sound `prepared` ms before the first start, as when the content is
// chosen (1000 unless given; -1 prepares nothing), and keeps it prepared from each stop to the
// next start, which follows `prepared` ms later, as for content that stays chosen.
//   scripts/headless-desktop build/tests/benchmarks/ravelt_sound_start_benchmark [recordings] [prepared]
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/CaptureEngine.h"
#include "platform/capture/CaptureServices.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace ravelt;
using namespace ravelt::test;

namespace {

void printSummary(const char* label, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-26s %8.1f %8.1f %8.1f\n", label, values[values.size() / 2], values.front(), values.back());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromUtf8(argv[1]).toInt()) : 10;
    const int prepared = argc > 2 ? QString::fromUtf8(argv[2]).toInt() : 1000;

    // Playing before the first recording starts, as it is for a user.
    SystemTone tone(1000);
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() >= 1000; });

    const ShareableContent content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    if (content.displays.isEmpty()) {
        std::fprintf(stderr, "no display to record\n");
        return 1;
    }
    QTemporaryDir folder;
    SoundRecordingSettings settings;
    CaptureEngine engine;
    std::vector<double> starts, systemLeads, microphoneLeads, systemEnds, microphoneEnds;
    std::printf("%d recordings of 4 s, the sound prepared %s; all in ms\n", count,
                prepared < 0 ? "never" : qPrintable(QStringLiteral("%1 ms before the start").arg(prepared)));
    std::printf("%-4s %8s %14s %14s %14s %14s\n", "run", "start", "system lead", "mic lead", "system early", "mic early");
    for (int run = 1; run <= count; ++run) {
        const QString path = folder.filePath(QStringLiteral("tone-%1.mov").arg(run));
        const SoundRecording recording =
            recordWithSound(engine, settings, content.displays.first(), path, 4000, prepared);
        if (!recording.recorded || recording.movie.video.size() != 1 || recording.movie.audio.size() != 2) {
            std::fprintf(stderr, "recording %d did not come out with one picture and two sound tracks\n", run);
            return 1;
        }
        const RecordedVideoTrack& video = recording.movie.video[0];
        const RecordedAudioTrack& system = recording.movie.audio[0];
        const RecordedAudioTrack& microphone = recording.movie.audio[1];
        const auto lead = [&](const RecordedAudioTrack& audio) {
            return audio.firstSoundSeconds < 0 ? 1e6 : (audio.firstSoundSeconds - video.startSeconds) * 1000;
        };
        const auto early = [&](const RecordedAudioTrack& audio) {
            return (video.shownUntilSeconds - audio.endSeconds) * 1000;
        };
        starts.push_back(recording.startMilliseconds);
        systemLeads.push_back(lead(system));
        microphoneLeads.push_back(lead(microphone));
        systemEnds.push_back(early(system));
        microphoneEnds.push_back(early(microphone));
        std::printf("%-4d %8.1f %14.1f %14.1f %14.1f %14.1f\n", run, starts.back(), systemLeads.back(),
                    microphoneLeads.back(), systemEnds.back(), microphoneEnds.back());
        std::fflush(stdout);
    }
    std::printf("\n%-26s %8s %8s %8s\n", "", "median", "min", "max");
    printSummary("start", starts);
    printSummary("system audio lead", systemLeads);
    printSummary("microphone lead", microphoneLeads);
    printSummary("system audio ends early", systemEnds);
    printSummary("microphone ends early", microphoneEnds);
    return 0;
}
