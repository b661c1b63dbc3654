// Records 10 seconds of full-screen moving content (1920x1080 at 60 frames a second, the
// default settings otherwise) with H.264 and with H.265, and prints what was delivered,
// written and dropped, the CPU time of the recorder and its peak memory.
//   scripts/headless-desktop build/tests/benchmarks/ravelt_recording_benchmark
#include "ProcessUsage.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace ravelt;
using namespace ravelt::test;

namespace {

constexpr int recordedSeconds = 10;

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool record(VideoCodec codec, const ShareableDisplay& display)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings")));
    SettingsStore settings(defaults);
    settings.setVideoCodec(codec);

    CaptureEngine engine;
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(ContentFilter::display(display));

    resetPeakMemory();
    const double cpuBefore = processCpuSeconds();
    const QString path = folder.filePath(QStringLiteral("benchmark.mov"));
    writer->setUp(QUrl::fromLocalFile(path), settings, display.frame.width(), display.frame.height());
    writer->startWriting();
    QCoro::waitFor(engine.startCapture(settings, std::nullopt, display.frame.width(), display.frame.height()));

    // Ten seconds from the first frame on.
    if (!waitUntil([&] { return counter->completeVideoFrames() > 0; }))
        return false;
    QElapsedTimer clock;
    clock.start();
    const int64_t framesAtStart = counter->completeVideoFrames();
    waitUntil([&] { return clock.elapsed() >= recordedSeconds * 1000; }, recordedSeconds * 1000 + 1000);
    const double seconds = clock.elapsed() / 1000.0;
    QCoro::waitFor(engine.stopCapture());

    const int64_t delivered = counter->completeVideoFrames();
    int64_t written = 0;
    {
        std::lock_guard guard(writer->lock);
        written = writer->frameCount();
    }
    QCoro::waitFor(writer->finishWriting());
    const double cpu = processCpuSeconds() - cpuBefore;

    const int64_t expected = int64_t(seconds * 60) + framesAtStart;
    std::printf("%-6s %8.2f %9lld %9lld %8lld %11lld %9lld %10.1f %9.1f %10.0f\n",
                codec == VideoCodec::h264 ? "H.264" : "H.265", seconds, (long long)delivered, (long long)written,
                (long long)(expected - written), (long long)std::max<int64_t>(expected - delivered, 0),
                (long long)(delivered - written), cpu, cpu / seconds, peakResidentMiB());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    PatternWindowProcess pattern(Rect(0, 0, 1920, 1080));
    ShareableContent content;
    if (!pattern.isReady() || !pattern.findWindow(&content) || content.displays.isEmpty()) {
        std::fprintf(stderr, "the moving test window did not come up\n");
        return 1;
    }
    std::printf("10 s of 1920x1080 at 60 fps, MOV, Medium quality; frames: delivered = complete frames the "
                "capture handed over, dropped = expected (60/s) - written, of which at capture = expected - "
                "delivered and input not ready = delivered - written\n");
    std::printf("%-6s %8s %9s %9s %8s %11s %9s %10s %9s %10s\n", "codec", "seconds", "delivered", "written",
                "dropped", "at capture", "not ready", "CPU s", "CPU/s", "peak MiB");
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        if (!record(codec, content.displays.first()))
            return 1;
    }
    return 0;
}
