// Capture-only figures: how fast the X11 layer grabs and converts frames, per path and pixel
// format, at the size of the running X screen. Run inside the headless desktop, once per size:
//   scripts/headless-desktop build/tests/benchmarks/ravelt_capture_benchmark
//   RAVELT_DESKTOP_SIZE=3840x2160 scripts/headless-desktop build/tests/benchmarks/ravelt_capture_benchmark
// "loop" figures grab and convert back to back on one thread (plus the conversion workers);
// "stream" figures run a real stream at 1/120 s while a small window repaints every 4 ms, and
// count the frames it delivers: complete ones (a new picture, as often as the window really
// repainted) and frames of any status (the ticks the stream kept). CPU is this process's (all threads) per frame; the X
// server's own work shows in the wall time of the loop, since every grab waits for it.
#include "platform/capture/FrameConverter.h"
#include "platform/capture/X11CaptureStream.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/capture/X11ShareableContentProvider.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <ctime>

using namespace ravelt;

namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A window that repaints itself with a moving pattern as often as it can.
class MovingWindow : public QWidget {
public:
    MovingWindow(const QString& title, const QRect& geometry)
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setWindowTitle(title);
        setGeometry(geometry);
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_phase;
            update();
        });
        m_timer.start(4);
    }

    void stopMoving() { m_timer.stop(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromHsv(m_phase % 360, 160, 200));
        painter.fillRect(QRect((m_phase * 7) % std::max(1, width() - 100), height() / 3, 100, 100), Qt::white);
    }

private:
    QTimer m_timer;
    int m_phase = 0;
};

struct Path {
    const char* name;
    ContentFilterRef filter;
};

class Counter : public StreamOutput {
public:
    void streamDidOutputSampleBuffer(CaptureStream&, const SampleBuffer& buffer, StreamOutputType) override
    {
        ++all;
        if (buffer.frameStatus() == int(FrameStatus::Complete))
            ++complete;
    }
    std::atomic<int> all{0};
    std::atomic<int> complete{0};
};

// Grabs and converts at the content's size, or scales to a given one (as the preview does).
void runLoop(const Path& path, PixelFormat format, int frames, QSize scaledTo = {})
{
    XcbConnection connection;
    X11FrameGrabber grabber(connection, path.filter, std::nullopt, true);
    const int width = scaledTo.isEmpty() ? grabber.contentWidth() : scaledTo.width();
    const int height = scaledTo.isEmpty() ? grabber.contentHeight() : scaledTo.height();
    FrameConverter converter(format, false, width * height >= 1280 * 720 ? 4 : 1);
    PixelBufferPool pool(format, width, height, 2);
    for (int i = 0; i < 5; ++i) { // warm up: the pool, the shared memory, the caches
        grabber.processEvents();
        converter.convert(grabber.grab(), *pool.acquire());
    }
    QElapsedTimer wall;
    const double cpuStart = processCpuSeconds();
    wall.start();
    for (int i = 0; i < frames; ++i) {
        grabber.processEvents();
        const GrabbedImage image = grabber.grab();
        PixelBufferRef buffer = pool.acquire();
        converter.convert(image, *buffer);
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuStart;
    std::printf("%-4s %4dx%-4d %-30s %-4s %7.1f fps  %6.2f ms wall/frame  %6.2f ms CPU/frame\n", "loop", width, height,
                path.name, qPrintable(fourCCText(uint32_t(format))), frames / seconds, seconds * 1000 / frames,
                cpu * 1000 / frames);
}

void runStream(const Path& path, PixelFormat format, double seconds)
{
    StreamConfiguration configuration;
    configuration.minimumFrameInterval = MediaTime(1, 120);
    configuration.pixelFormat = format;
    Counter counter;
    SerialQueue queue(QStringLiteral("com.quillenframer.benchmark.video"));
    X11CaptureStream stream(path.filter, configuration, nullptr);
    stream.addStreamOutput(&counter, StreamOutputType::screen, &queue);
    QCoro::waitFor(stream.startCapture());
    QTest::qWait(500);
    const int before = counter.complete.load();
    const int ticksBefore = counter.all.load();
    const double cpuStart = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(int(seconds * 1000));
    const int frames = counter.complete.load() - before;
    const int ticks = counter.all.load() - ticksBefore;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuStart;
    QCoro::waitFor(stream.stopCapture());
    std::printf("%-4s %-32s %-4s %7.1f complete fps, %6.1f frames/s of any status, at a 120 fps limit  %6.2f ms "
                "CPU/complete frame (incl. the ticking window)\n",
                "stream", path.name, qPrintable(fourCCText(uint32_t(format))), frames / elapsed, ticks / elapsed,
                cpu * 1000 / std::max(1, frames));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int frames = screen.width() > 2000 ? 150 : 300;

    // Moving content over the whole screen, ravelt-like windows on top of it, one to be left out.
    MovingWindow background("Benchmark Content", screen);
    background.show();
    QWidget excluded(nullptr, Qt::FramelessWindowHint);
    excluded.setWindowTitle("Benchmark Excluded");
    excluded.setGeometry(screen.width() / 4, screen.height() / 4, screen.width() / 4, screen.height() / 4);
    excluded.show();
    if (!QTest::qWaitForWindowExposed(&excluded))
        std::fprintf(stderr, "the excluded window was never shown\n");
    QTest::qWait(500);

    X11ShareableContentProvider provider;
    const ShareableContent content = QCoro::waitFor(provider.currentContent());
    const ShareableDisplay display = content.displays.first();
    std::optional<ShareableWindow> contentWindow, excludedWindow;
    for (const ShareableWindow& window : content.windows) {
        if (window.title == "Benchmark Content")
            contentWindow = window;
        if (window.title == "Benchmark Excluded")
            excludedWindow = window;
    }
    if (!contentWindow || !excludedWindow) {
        std::fprintf(stderr, "the benchmark windows are not listed\n");
        return 1;
    }
    const Path paths[] = {
        {"display", ContentFilter::display(display)},
        {"display excluding 1 window", ContentFilter::display(display, {*excludedWindow})},
        {"window", ContentFilter::window(*contentWindow, display)},
    };
    std::printf("screen %dx%d, %u hardware threads\n", screen.width(), screen.height(), std::thread::hardware_concurrency());
    for (const Path& path : paths)
        for (const PixelFormat format : {PixelFormat::BGRA, PixelFormat::x420})
            runLoop(path, format, frames);
    for (const PixelFormat format : {PixelFormat::BGRA, PixelFormat::x420})
        runLoop(paths[0], format, frames, QSize(320, 200));
    // The moving content narrowed so that the left-out window lies half over the bare desktop,
    // whose background is painted beneath it as well.
    background.setGeometry(0, 0, screen.width() * 3 / 8, screen.height());
    QTest::qWait(300);
    for (const PixelFormat format : {PixelFormat::BGRA, PixelFormat::x420})
        runLoop({"display excl. 1, over desktop", paths[1].filter}, format, frames);
    background.setGeometry(screen);
    // For the stream, a small window changes every 4 ms so that every tick has a new picture
    // to grab, while the big one stops repainting and leaves the CPU to the capture.
    background.stopMoving();
    MovingWindow ticker("Benchmark Ticker", QRect(screen.width() - 260, 40, 200, 200));
    ticker.show();
    QTest::qWait(300);
    for (const PixelFormat format : {PixelFormat::BGRA, PixelFormat::x420})
        runStream(paths[1], format, 3.0);
    return 0;
}
