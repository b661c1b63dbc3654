// Records the whole display as a user does, through ravelt's own tray item and panel (the
// display chosen in the picker, then Start in the panel, which closes the panel and the
// recording overlay while the sound opens), and prints per recording how the first second of
// the movie compares with the rest: distinct pictures, the longest time one picture is shown,
// and how far a picture's content lies after its timestamp. The content is the pattern window
// of another process in the top-left corner, which shows its drawing clock in every frame; the
// lag is that clock against the frame's time, less the median of the same over the rest, so
// that a positive lag is a frame stamped before its content was on the screen. Each recording
// runs in a new ravelt with a home of its own, at 60 fps in H.264 with system audio and the
// microphone.
//   [RAVELT_DESKTOP_SIZE=3840x2160] scripts/headless-desktop
//     build/tests/benchmarks/ravelt_first_second_benchmark [RECORDINGS] [SECONDS]
// RECORDINGS: how many (5 unless given); SECONDS: how long each runs before the stop (8).
#include "DrawnClock.h"
#include "ProcessUsage.h"
#include "RecordingRig.h"
#include "RunningApp.h"
#include "engine/SettingsStore.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// In the top-left corner, where its clock is read, away from the tray at the top right.
const Rect kPatternGeometry(0, 0, 640, 360);
// Redrawn about twice per recorded frame, so that every frame can show a new clock.
constexpr int kRedrawMilliseconds = 8;
// What the rest is compared over ends this long before the stop, which opens the panel again.
constexpr double kStopMargin = 1.5;

struct Frame {
    double seconds;  // from the movie's first frame
    int64_t clockMs; // the drawing clock it shows; -1 where none is legible
};

std::vector<Frame> readFrames(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "frame=pts_time", "-of", "csv=p=0", path});
    probe.waitForFinished(-1);
    std::vector<double> times;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            times.push_back(line.trimmed().toDouble());

    const std::vector<int64_t> clocks = drawnClocks(path);
    std::vector<Frame> frames;
    for (size_t i = 0; i < clocks.size() && i < times.size(); ++i)
        frames.push_back({times[i] - times.front(), clocks[i]});
    return frames;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One stretch of the movie: pictures that differ from the one before, the longest time one
// picture is shown (ms of movie time), and the largest lag of content behind timestamp (ms).
struct Stretch {
    int distinct = 0;
    double seconds = 0;
    double longestHoldMs = 0;
    double largestLagMs = 0;
};

struct Figures {
    Stretch first;
    Stretch rest;
    int illegible = 0;
};

Figures analyse(const std::vector<Frame>& frames, double restEnd)
{
    // Where the picture changes: the first frame of each new clock.
    std::vector<Frame> changes;
    int illegible = 0;
    for (const Frame& frame : frames) {
        if (frame.clockMs < 0) {
            ++illegible;
            continue;
        }
        if (changes.empty() || frame.clockMs != changes.back().clockMs)
            changes.push_back(frame);
    }
    std::vector<double> restOffsets;
    for (const Frame& change : changes)
        if (change.seconds >= 1 && change.seconds < restEnd)
            restOffsets.push_back(double(change.clockMs) - change.seconds * 1000);
    const double baseline = median(restOffsets);

    Figures figures;
    figures.illegible = illegible;
    figures.first.seconds = 1;
    figures.rest.seconds = std::max(0.0, restEnd - 1);
    for (size_t i = 0; i < changes.size(); ++i) {
        const Frame& change = changes[i];
        if (change.seconds >= restEnd)
            break;
        Stretch& stretch = change.seconds < 1 ? figures.first : figures.rest;
        ++stretch.distinct;
        const double shownUntil = i + 1 < changes.size() ? changes[i + 1].seconds : change.seconds;
        stretch.longestHoldMs = std::max(stretch.longestHoldMs, (shownUntil - change.seconds) * 1000);
        const double lag = double(change.clockMs) - change.seconds * 1000 - baseline;
        stretch.largestLagMs = std::max(stretch.largestLagMs, lag);
    }
    return figures;
}

// One recording through the app; empty when it was made, else what failed.
QString record(int seconds, const QString& keep)
{
    RunningApp app;
    {
        UserDefaults defaults(app.configFolder());
        SettingsStore settings(defaults);
        settings.setCaptureSystemAudio(true);
        settings.setCaptureMicrophone(true);
        settings.setVideoCodec(VideoCodec::h264);
        settings.setFrameRate(FrameRate::fps60);
        defaults.flush();
    }
    if (!app.start())
        return QStringLiteral("ravelt did not put its item in the tray");
    if (QString failure = app.chooseDisplayInPicker(); !failure.isEmpty())
        return failure;
    // The overlay's live preview runs for a moment before Start, as when a user reads it.
    QTest::qWait(1000);
    if (QString failure = app.startRecordingFromPanel(); !failure.isEmpty())
        return failure;
    QTest::qWait(seconds * 1000);
    if (QString failure = app.stopRecordingFromPanel(); !failure.isEmpty())
        return failure;
    if (!app.terminate())
        return QStringLiteral("ravelt did not quit");
    const QStringList recordings = app.recordings();
    if (recordings.size() != 1)
        return QStringLiteral("no recording was saved");
    // Kept for reading after the temporary home goes.
    QFile::remove(keep);
    if (!QFile::copy(recordings.first(), keep))
        return QStringLiteral("the recording could not be kept");
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int recordings = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const int seconds = argc > 2 ? std::max(3, QByteArray(argv[2]).toInt()) : 8;
    const QSize screen = QApplication::primaryScreen()->geometry().size();

    PatternWindowProcess pattern(kPatternGeometry, kRedrawMilliseconds);
    if (!pattern.isReady()) {
        std::fprintf(stderr, "the moving test window did not come up\n");
        return 1;
    }
    std::printf("Display %dx%d at 60 fps, started from the panel, %d s per recording. first = the movie's first "
                "second, rest = from 1 s to %.1f s before the stop; distinct = pictures that differ from the one "
                "before (rest: per second); hold = longest time one picture is shown (ms); lag = largest time a "
                "picture's content lies after its timestamp, beyond the rest's median (ms); load = 1-minute load "
                "average at the start\n",
                screen.width(), screen.height(), seconds, kStopMargin);
    std::printf("%-4s %5s | %8s %7s %7s | %8s %7s %7s | %s\n", "run", "load", "distinct", "hold", "lag", "dist./s",
                "hold", "lag", "illegible");
    std::fflush(stdout);

    QTemporaryDir folder;
    std::vector<double> load, firstDistinct, firstHold, firstLag, restDistinct, restHold, restLag;
    int failures = 0;
    for (int run = 1; run <= recordings; ++run) {
        const double loadNow = loadAverage();
        const QString path = folder.filePath(QStringLiteral("recording.mov"));
        if (const QString failure = record(seconds, path); !failure.isEmpty()) {
            std::printf("%-4d %5.1f | failed: %s\n", run, loadNow, qPrintable(failure));
            std::fflush(stdout);
            ++failures;
            continue;
        }
        const Figures figures = analyse(readFrames(path), seconds - kStopMargin);
        QFile::remove(path);
        if (figures.rest.distinct == 0) {
            std::printf("%-4d %5.1f | failed: the movie shows no change after its first second\n", run, loadNow);
            std::fflush(stdout);
            ++failures;
            continue;
        }
        const double restRate = figures.rest.distinct / std::max(figures.rest.seconds, 1e-9);
        std::printf("%-4d %5.1f | %8d %7.0f %7.0f | %8.1f %7.0f %7.0f | %d\n", run, loadNow, figures.first.distinct,
                    figures.first.longestHoldMs, figures.first.largestLagMs, restRate, figures.rest.longestHoldMs,
                    figures.rest.largestLagMs, figures.illegible);
        std::fflush(stdout);
        load.push_back(loadNow);
        firstDistinct.push_back(figures.first.distinct);
        firstHold.push_back(figures.first.longestHoldMs);
        firstLag.push_back(figures.first.largestLagMs);
        restDistinct.push_back(restRate);
        restHold.push_back(figures.rest.longestHoldMs);
        restLag.push_back(figures.rest.largestLagMs);
    }
    if (!load.empty())
        std::printf("%-4s %5.1f | %8.0f %7.0f %7.0f | %8.1f %7.0f %7.0f |\n", "med.", median(load),
                    median(firstDistinct), median(firstHold), median(firstLag), median(restDistinct), median(restHold),
                    median(restLag));
    return failures ? 1 : 0;
}
