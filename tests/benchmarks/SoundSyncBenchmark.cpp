// Records the test pattern, which flashes white while a click plays into the default sink once
// a second from just after the recording starts, with system audio and the microphone (640x360
// at 60 fps, H.264 and AAC in MOV) for some minutes, reads the file back and prints how far each click lies from its flash: over
// the first ten seconds, minute by minute, and over the last ten seconds. Each figure is
// within half a frame period (8 ms) of the truth.
//   scripts/headless-desktop build/tests/benchmarks/ravelt_sound_sync_benchmark [minutes]
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const Rect patternGeometry(100, 120, 640, 360);

void printOffsets(const char* label, const std::vector<SoundOffset>& offsets, double from, double to)
{
    std::vector<double> ms;
    for (const SoundOffset& click : offsets)
        if (click.clickSeconds >= from && click.clickSeconds < to)
            ms.push_back(click.offset * 1000);
    if (ms.empty()) {
        std::printf("%-22s %7s\n", label, "none");
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-22s %7zu %10.1f %8.1f %8.1f\n", label, ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const double minutes = argc > 1 ? std::max(0.5, QString::fromUtf8(argv[1]).toDouble()) : 10;

    PatternWindowProcess pattern(patternGeometry);
    ShareableContent content;
    if (!pattern.isReady() || !pattern.findWindow(&content) || content.displays.isEmpty()) {
        std::fprintf(stderr, "the test pattern did not come up\n");
        return 1;
    }
    SoundRecordingSettings sound;
    const QTemporaryDir& folder = sound.folder;
    SettingsStore& settings = sound.store;
    settings.setFrameRate(FrameRate::fps60);

    CaptureEngine engine;
    auto writer = std::make_shared<AssetWriter>();
    engine.setSampleBufferDelegate(writer);
    engine.setContentFilter(ContentFilter::display(content.displays.first()));
    const QString path = folder.filePath(QStringLiteral("sync.mov"));
    const Size size = patternGeometry.size;
    writer->setUp(QUrl::fromLocalFile(path), settings, size.width, size.height);
    QCoro::waitFor(writer->startWriting());
    // The sound is opened as the content is chosen, a second before Start, as for a user.
    engine.prepareSound(settings);
    QElapsedTimer chosen;
    chosen.start();
    waitUntil([&] { return chosen.elapsed() >= 1000; });
    QCoro::waitFor(engine.startCapture(settings, patternGeometry, size.width, size.height));
    // The clicks start after the recording, so that the sink's monitor starts late.
    if (!pattern.startClicks()) {
        std::fprintf(stderr, "the clicks did not come to play in time\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64(minutes * 60000);
    waitUntil([&] { return clock.elapsed() >= limit; }, int(limit) + 1000);
    QCoro::waitFor(engine.stopCapture());
    QCoro::waitFor(writer->finishWriting());

    const RecordedMovie movie = readRecordedMovie(path);
    if (movie.video.size() != 1 || movie.audio.size() != 2) {
        std::fprintf(stderr, "the recording has not one picture and two sound tracks\n");
        return 1;
    }
    const std::vector<SoundOffset> offsets = soundToPictureOffsets(movie.video[0], movie.audio[0]);
    const double end = movie.video[0].endSeconds;
    std::printf("%.1f min at 60 fps: %zu clicks, %zu flashes; sound after picture in ms\n", end / 60,
                movie.audio[0].clickSeconds.size(), movie.video[0].flashSeconds.size());
    std::printf("%-22s %7s %10s %8s %8s\n", "stretch", "clicks", "median", "min", "max");
    printOffsets("first 10 s", offsets, 0, 10);
    for (int minute = 0; minute * 60 + 30 < end; ++minute) {
        const QByteArray label = QStringLiteral("minute %1").arg(minute + 1).toUtf8();
        printOffsets(label.constData(), offsets, minute * 60, (minute + 1) * 60);
    }
    printOffsets("last 10 s", offsets, end - 10, end + 1);
    return 0;
}
