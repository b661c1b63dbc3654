// CPU use of the live preview and of the idle device and preview services, each over a fixed
// span of wall time, measured with getrusage for this process only.
//   scripts/headless-desktop build/tests/benchmarks/ravelt_preview_benchmark [SECONDS]
#include "ProcessUsage.h"
#include "RecordingRig.h"
#include "engine/AudioDeviceService.h"
#include "engine/CameraDeviceService.h"
#include "engine/PreviewService.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Runs the event loop, sleeping while nothing happens, as the application would.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU time used while the event loop runs for the span, as a share of one core.
double measure(int seconds)
{
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    return (processCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000) * 100;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    AudioDeviceService audio;
    CameraDeviceService cameras;
    PreviewService preview;
    runFor(1000);
    const double idle = measure(seconds);
    std::printf("idle: device services and preview service, %d s: %.3f %% of one core\n", seconds, idle);

    PatternWindowProcess pattern(Rect(0, 0, 1920, 1080));
    if (!pattern.isReady()) {
        std::fprintf(stderr, "the moving full-screen window did not come up\n");
        return 1;
    }
    const ShareableContent content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    preview.setCurrentFilter(ContentFilter::display(content.displays.first()));
    int frames = 0;
    QObject::connect(&preview, &PreviewService::previewImageChanged, [&frames] { ++frames; });
    QCoro::waitFor(preview.startPreview());
    runFor(1000);
    frames = 0;
    const double live = measure(seconds);
    std::printf("live preview: 320 x 200 at 15 fps of a moving 1920 x 1080 display, %d s: %.2f %% of one core, "
                "%.1f images per second\n",
                seconds, live, double(frames) / seconds);
    QCoro::waitFor(preview.stopPreview());
    return 0;
}
