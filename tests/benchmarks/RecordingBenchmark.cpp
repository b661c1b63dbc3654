// Records full-motion content drawn by another process (the pattern window, whose frames carry
// their drawing clock) and prints per case what the recording kept and what it cost: frames
// written and distinct of those expected, the longest stretch of drawn time that no written
// frame shows, CPU seconds per recorded second, peak memory, and SSIM of a sample of the
// written frames against the same frames drawn offscreen (FFmpeg's ssim filter). Each case runs
// in a process of its own, on all cores or pinned to two (taskset), with the default settings
// otherwise (MOV, Medium quality). A still screen is recorded too, with nothing moving.
//   RAVELT_DESKTOP_SIZE=3840x2160 scripts/headless-desktop
//     build/tests/benchmarks/ravelt_recording_benchmark [SECONDS] [CASE...]
// SECONDS: length of each recording (30 unless given); CASE: names from the first column to run
// only those.
#include "DrawnClock.h"
#include "ProcessUsage.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "platform/capture/CaptureServices.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <set>

using namespace ravelt;
using namespace ravelt::test;

namespace {

struct Case {
    const char* name;
    VideoCodec codec;
    int width;
    int height;
    int frameRate;
    bool twoCores;
    bool still;
};

const Case kCases[] = {
    {"1080p60-h264", VideoCodec::h264, 1920, 1080, 60, false, false},
    {"1080p60-h264-2c", VideoCodec::h264, 1920, 1080, 60, true, false},
    {"1080p60-hevc", VideoCodec::hevc, 1920, 1080, 60, false, false},
    {"1080p60-hevc-2c", VideoCodec::hevc, 1920, 1080, 60, true, false},
    {"2160p30-h264", VideoCodec::h264, 3840, 2160, 30, false, false},
    {"2160p30-h264-2c", VideoCodec::h264, 3840, 2160, 30, true, false},
    {"still-1080p60-hevc", VideoCodec::hevc, 1920, 1080, 60, false, true},
    {"still-1080p60-h264", VideoCodec::h264, 1920, 1080, 60, false, true},
};

// One written frame in this many is compared with its drawn original.
constexpr int kQualitySampling = 5;

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Idles in the event loop, as the application does while it records (waitUntil polls).
void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
}

QString ffmpegFilterRate(int frameRate)
{
    return QStringLiteral("settb=1/%1,setpts=N").arg(frameRate);
}

// SSIM (all planes) of every kQualitySampling-th written frame against the frame the pattern
// window drew at that frame's clock; -1 when it cannot be measured.
double sampledSSIM(const QString& path, const std::vector<int64_t>& clocks, const Case& c)
{
    QProcess render;
    QProcess ffmpeg;
    render.setStandardOutputProcess(&ffmpeg);
    render.start(PatternWindowProcess::program(),
                 {"--render", QString::number(c.width), QString::number(c.height)});
    const QString filter =
        QStringLiteral("[0:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,%1[drawn];"
                       "[1:v]select=not(mod(n\\,%2)),%1[written];[written][drawn]ssim")
            .arg(ffmpegFilterRate(c.frameRate))
            .arg(kQualitySampling);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "info", "-nostats", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s",
                  QStringLiteral("%1x%2").arg(c.width).arg(c.height), "-r", QString::number(c.frameRate), "-i", "-",
                  "-i", path, "-filter_complex", filter, "-f", "null", "-"});
    if (!render.waitForStarted() || !ffmpeg.waitForStarted())
        return -1;
    int64_t last = 0;
    for (size_t i = 0; i < clocks.size(); i += kQualitySampling) {
        last = clocks[i] >= 0 ? clocks[i] : last;
        render.write(QByteArray::number(qlonglong(last)) + '\n');
    }
    render.closeWriteChannel();
    render.waitForFinished(-1);
    ffmpeg.waitForFinished(-1);
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const auto match = QRegularExpression(QStringLiteral("SSIM .*All:([0-9.]+)")).match(log);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

int runCase(const Case& c, int seconds)
{
    PatternWindowProcess* pattern = nullptr;
    if (!c.still) {
        // Drawn twice per recorded frame, so that every tick of the capture finds a new one.
        pattern = new PatternWindowProcess(Rect(0, 0, c.width, c.height), 500 / c.frameRate);
        if (!pattern->isReady()) {
            std::fprintf(stderr, "the moving test window did not come up\n");
            return 1;
        }
    }
    ShareableContent content;
    if (pattern)
        pattern->findWindow(&content);
    else
        content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    if (content.displays.isEmpty() || content.displays.first().frame.width() < c.width
        || content.displays.first().frame.height() < c.height) {
        std::fprintf(stderr, "%s needs a screen of at least %dx%d (RAVELT_DESKTOP_SIZE)\n", c.name, c.width, c.height);
        return 1;
    }
    const ShareableDisplay display = content.displays.first();

    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings")));
    SettingsStore settings(defaults);
    settings.setVideoCodec(c.codec);
    settings.setFrameRate(c.frameRate == 30 ? FrameRate::fps30 : FrameRate::fps60);

    CaptureEngine engine;
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(ContentFilter::display(display));

    const double load = loadAverage();
    const QString path = folder.filePath(QStringLiteral("benchmark.mov"));
    writer->setUp(QUrl::fromLocalFile(path), settings, c.width, c.height);
    QCoro::waitFor(writer->startWriting());
    resetPeakMemory();
    QCoro::waitFor(engine.startCapture(settings, Rect(0, 0, c.width, c.height), c.width, c.height));
    if (!waitUntil([&] { return counter->completeVideoFrames() > 0; }))
        return 1;
    double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // A still screen costs what it costs while nothing moves: after its first picture is
    // encoded and before the last ones are.
    constexpr int kStillSettling = 2000;
    if (c.still) {
        runEventLoopFor(kStillSettling);
        cpuBefore = processCpuSeconds();
    }
    runEventLoopFor(int(seconds * 1000 - clock.elapsed()));
    const double recorded = clock.elapsed() / 1000.0;
    const double measured = c.still ? recorded - kStillSettling / 1000.0 : recorded;
    double cpu = processCpuSeconds() - cpuBefore;
    QCoro::waitFor(engine.stopCapture());
    QCoro::waitFor(writer->finishWriting());
    if (!c.still)
        cpu = processCpuSeconds() - cpuBefore;
    const double peak = peakResidentMiB();
    delete pattern;

    const std::vector<int64_t> clocks = drawnClocks(path);
    const int64_t expected = int64_t(recorded * c.frameRate);
    std::set<int64_t> distinct;
    int64_t longestGap = 0;
    int64_t previous = -1;
    for (int64_t drawn : clocks) {
        if (drawn < 0)
            continue;
        distinct.insert(drawn);
        if (previous >= 0)
            longestGap = std::max(longestGap, drawn - previous);
        previous = drawn;
    }
    const double ssim = c.still ? -1 : sampledSSIM(path, clocks, c);
    const auto percent = [&](size_t count) { return 100.0 * double(count) / double(std::max<int64_t>(expected, 1)); };
    if (c.still) {
        std::printf("%-19s %5s %5.1f %6lld %6zu %5.1f%% %6s %6s %7.3f %8.0f %6s  (%.2f %% of a core)\n", c.name,
                    c.twoCores ? "2" : "all", load, (long long)expected, clocks.size(), percent(clocks.size()), "-",
                    "-", cpu / measured, peak, "-", 100 * cpu / measured);
    } else {
        std::printf("%-19s %5s %5.1f %6lld %6zu %5.1f%% %6zu %5.1f%% %7lld %7.3f %8.0f %6.4f\n", c.name,
                    c.twoCores ? "2" : "all", load, (long long)expected, clocks.size(), percent(clocks.size()),
                    distinct.size(), percent(distinct.size()), (long long)longestGap, cpu / measured, peak, ssim);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--case") {
        QApplication app(argc, argv);
        for (const Case& c : kCases)
            if (QByteArray(argv[2]) == c.name)
                return runCase(c, std::max(1, QByteArray(argv[3]).toInt()));
        return 2;
    }

    int seconds = 30;
    std::vector<QByteArray> only;
    for (int i = 1; i < argc; ++i) {
        bool number = false;
        const int value = QByteArray(argv[i]).toInt(&number);
        if (number)
            seconds = value;
        else
            only.emplace_back(argv[i]);
    }
    std::printf("%d s per case, MOV, Medium quality. expected = seconds x frame rate; written = frames in the file; "
                "distinct = different drawn frames among them; gap = longest drawn time without a written frame "
                "(ms); CPU = seconds per recorded second; peak = resident MiB; SSIM of every %dth frame against "
                "its drawn original; load = 1-minute load average at the start\n",
                seconds, kQualitySampling);
    std::printf("%-19s %5s %5s %6s %6s %6s %6s %6s %7s %7s %8s %6s\n", "case", "cores", "load", "expect", "written",
                "", "dist.", "", "gap ms", "CPU/s", "peak MiB", "SSIM");
    std::fflush(stdout);
    int failures = 0;
    for (const Case& c : kCases) {
        if (!only.empty() && std::find(only.begin(), only.end(), QByteArray(c.name)) == only.end())
            continue;
        QStringList arguments{QStringLiteral("--case"), QString::fromLatin1(c.name), QString::number(seconds)};
        QString program = QString::fromLocal8Bit(argv[0]);
        if (c.twoCores) {
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("0,1"));
            arguments.prepend(QStringLiteral("-c"));
            program = QStringLiteral("taskset");
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(program, arguments);
        child.waitForFinished(-1);
        failures += child.exitCode() != 0 || child.exitStatus() != QProcess::NormalExit;
    }
    return failures ? 1 : 0;
}
