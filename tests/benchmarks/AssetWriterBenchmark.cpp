// How fast the movie writer encodes: screen-sized 'BGRA' frames with motion go through
// AssetWriter as fast as its inputs take them, for each codec at the default quality.
// Prints the frames per second sustained, the CPU seconds spent per second of video and
// the peak resident memory of each run.
//
// Then a slow disk: every write to the file takes 300 ms longer (and for comparison, no longer)
// while 1080p60 H.264 frames
// arrive live, each dropped when the writer is not ready as the capture does. Prints the
// frames handed over, those the writer took, those in the file and how many of them are
// distinct pictures, and the longest time a frame's hand-over took.
//
// Then the main thread: ten recordings started and stopped as the view model does, each fed
// live frames for a second from another thread, at 1080p60 HEVC and 2160p30 H.264. A timer
// ticks every millisecond on the main thread; prints the longest gap between its ticks while
// starting, recording and stopping, and for comparison over as long a time with nothing to do;
// in brackets each without the time the thread waited for a processor (a loaded machine's).
//
//   build/tests/benchmarks/AssetWriterBenchmark [frames-at-1080p [codec]]   codec: "H.264", …
//   build/tests/benchmarks/AssetWriterBenchmark slow-disk [seconds]
//   build/tests/benchmarks/AssetWriterBenchmark main-thread

#include "FaultyDisk.h"
#include "ProcessUsage.h"
#include "SyntheticMedia.h"
#include "engine/AssetWriter.h"
#include "engine/SettingsStore.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace ravelt;
using namespace ravelt::test;

namespace {

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void waitUntilReady(AssetWriter& writer)
{
    for (;;) {
        {
            std::lock_guard guard(writer.lock);
            if (!writer.videoInput() || writer.videoInput()->isReadyForMoreMediaData())
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void run(SettingsStore& settings, const QTemporaryDir& dir, VideoCodec codec, int width, int height,
         FrameRate rate, int frames)
{
    const int fps = rate == FrameRate::fps30 ? 30 : 60;
    settings.setVideoCodec(codec);
    // Distinct images, made before timing starts: a scrolling pattern that moves forth and
    // back, so that the motion has no jumps.
    SyntheticVideo video(PixelFormat::BGRA, width, height, 7, 0);
    std::vector<PixelBufferRef> images;
    for (int i = 0; i < 16; ++i)
        images.push_back(video.image(i));
    for (int i = 14; i > 0; --i)
        images.push_back(images[size_t(i)]);

    auto writer = std::make_shared<AssetWriter>();
    const QString path = dir.filePath(QStringLiteral("bench.mov"));
    writer->setUp(QUrl::fromLocalFile(path), settings, width, height);
    QCoro::waitFor(writer->startWriting());

    resetPeakResident();
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        waitUntilReady(*writer);
        writer->captureEngineDidOutputVideoSampleBuffer(
            SampleBuffer::video(images[size_t(i) % images.size()], MediaTime(i, fps), MediaTime(1, fps),
                                SampleBuffer::statusAttachments(FrameStatus::Complete)));
    }
    QCoro::waitFor(writer->finishWriting());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const double videoSeconds = double(frames) / fps;
    const double sustained = frames / wall;
    std::printf("%-12s %4dx%-4d @%2d  %7.1f fps sustained (%5.2fx real time)  %5.2f CPU s per video s  "
                "peak RSS %5.0f MiB  %6.1f MB file\n",
                rawValue(codec).toUtf8().constData(), width, height, fps, sustained, sustained / fps,
                cpu / videoSeconds, peakResidentMiB(), double(QFile(path).size()) / 1e6);
    std::fflush(stdout);
}

// Marks a picture with its frame number as large black and white blocks, which survive
// encoding, so that each frame decodes to a distinct picture.
void stampFrameNumber(PixelBuffer& image, int number)
{
    const PixelPlane& plane = image.plane(0);
    for (int bit = 0; bit < 16; ++bit) {
        const uint8_t value = (number >> bit) & 1 ? 255 : 0;
        for (int y = 0; y < 64; ++y)
            std::memset(plane.data + size_t(y) * size_t(plane.bytesPerRow) + size_t(bit) * 64 * 4, value, 64 * 4);
    }
}

void runOnSlowDisk(SettingsStore& settings, const QTemporaryDir& dir, int seconds,
                   std::chrono::milliseconds kWriteDelay)
{
    constexpr int kFps = 60, kWidth = 1920, kHeight = 1080;
    settings.setVideoCodec(VideoCodec::h264);
    settings.setFrameRate(FrameRate::fps60);
    SyntheticVideo video(PixelFormat::BGRA, kWidth, kHeight, 7, 0);
    std::vector<PixelBufferRef> pool;
    for (int i = 0; i < 12; ++i)
        pool.push_back(video.image(i));

    FaultyDisk disk;
    disk.delayWrites(kWriteDelay);
    auto writer = std::make_shared<AssetWriter>();
    const QString path = dir.filePath(QStringLiteral("slow.mov"));
    QFile::remove(path);
    writer->setUp(QUrl::fromLocalFile(path), settings, kWidth, kHeight);
    QCoro::waitFor(writer->startWriting());
    const int frames = seconds * kFps;
    double longestHandOver = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / kFps));
        PixelBufferRef& image = pool[size_t(i) % pool.size()];
        if (image.use_count() > 1)
            image = video.image(i); // still with the encoder
        stampFrameNumber(*image, i);
        const auto before = std::chrono::steady_clock::now();
        writer->captureEngineDidOutputVideoSampleBuffer(SampleBuffer::video(
            image, MediaTime(i, kFps), MediaTime(1, kFps), SampleBuffer::statusAttachments(FrameStatus::Complete)));
        longestHandOver = std::max(
            longestHandOver, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    }
    const int64_t accepted = writer->frameCount();
    QCoro::waitFor(writer->finishWriting());

    std::set<std::string> pictures;
    int64_t written = 0;
    FILE* decoded = popen(("ffmpeg -v error -i '" + path.toStdString() + "' -map 0:v -f framemd5 -").c_str(), "r");
    char line[512];
    while (decoded && std::fgets(line, sizeof line, decoded)) {
        if (line[0] == '#')
            continue;
        ++written;
        const char* hash = std::strrchr(line, ',');
        pictures.insert(hash ? std::string(hash + 1) : std::string());
    }
    if (decoded)
        pclose(decoded);
    std::printf("slow disk (+%lld ms a write): H.264 %dx%d @%d for %d s  %d frames handed over, %lld taken, "
                "%lld in the file, %zu distinct  longest hand-over %.1f ms  %d writes\n",
                static_cast<long long>(kWriteDelay.count()), kWidth, kHeight, kFps, seconds, frames,
                static_cast<long long>(accepted), static_cast<long long>(written), pictures.size(), longestHandOver,
                disk.calls(FaultyDisk::Call::Write));
    std::fflush(stdout);
}

// Nanoseconds the calling thread has spent runnable but waiting for a processor.
int64_t runQueueWaitNanoseconds()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    int64_t running = 0, waiting = 0;
    stat >> running >> waiting;
    return waiting;
}

// The longest time the main thread's event loop did not run, per phase: a timer at 1 ms
// notes each gap between its ticks under the phase in which the gap began. On a busy machine
// much of a gap is the wait for a processor; the rest is the time the thread ran or waited
// for something else, and is noted apart.
class MainThreadWatch {
public:
    enum Phase { starting, recording, stopping, idle, phaseCount };
    struct Stall {
        double gap = 0;
        double withoutProcessorWait = 0;
    };

    MainThreadWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const int64_t now = m_clock.nsecsElapsed();
            const int64_t queued = runQueueWaitNanoseconds();
            Stall& longest = m_longest[m_phaseAtLastTick];
            longest.gap = std::max(longest.gap, double(now - m_lastTick) / 1e6);
            longest.withoutProcessorWait =
                std::max(longest.withoutProcessorWait, double(now - m_lastTick - (queued - m_queuedAtLastTick)) / 1e6);
            m_lastTick = now;
            m_queuedAtLastTick = queued;
            m_phaseAtLastTick = m_phase;
        });
        m_clock.start();
        m_queuedAtLastTick = runQueueWaitNanoseconds();
        m_timer.start();
    }
    // A phase begins in the same run of the event loop as its first step, whose gap is its.
    void enter(Phase phase)
    {
        m_phase = phase;
        m_phaseAtLastTick = phase;
    }
    Stall longest(Phase phase) const { return m_longest[phase]; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    int64_t m_lastTick = 0;
    int64_t m_queuedAtLastTick = 0;
    Phase m_phase = idle;
    Phase m_phaseAtLastTick = idle;
    std::array<Stall, phaseCount> m_longest{};
};

QCoro::Task<> startAndStop(AssetWriter& writer, SettingsStore& settings, const QString& path, int width, int height,
                           int fps, const std::vector<PixelBufferRef>& images, MainThreadWatch& watch)
{
    watch.enter(MainThreadWatch::starting);
    writer.setUp(QUrl::fromLocalFile(path), settings, width, height);
    co_await writer.startWriting();
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));

    // The capture's queue hands over a second of frames meanwhile.
    watch.enter(MainThreadWatch::recording);
    std::atomic<bool> delivered = false;
    std::thread capture([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < fps; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / fps));
            writer.captureEngineDidOutputVideoSampleBuffer(
                SampleBuffer::video(images[size_t(i) % images.size()], MediaTime(i, fps), MediaTime(1, fps),
                                    SampleBuffer::statusAttachments(FrameStatus::Complete)));
        }
        delivered = true;
    });
    while (!delivered)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    capture.join();

    watch.enter(MainThreadWatch::stopping);
    co_await writer.finishWriting();
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    watch.enter(MainThreadWatch::idle);
}

void runStartStopCycles(SettingsStore& settings, const QTemporaryDir& dir, VideoCodec codec, int width, int height,
                        FrameRate rate)
{
    constexpr int kCycles = 10;
    const int fps = rate == FrameRate::fps30 ? 30 : 60;
    settings.setVideoCodec(codec);
    settings.setFrameRate(rate);
    SyntheticVideo video(PixelFormat::BGRA, width, height, 7, 0);
    std::vector<PixelBufferRef> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(video.image(i));
    auto writer = std::make_shared<AssetWriter>();

    QElapsedTimer took;
    took.start();
    MainThreadWatch::Stall idle;
    {
        MainThreadWatch watch;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            for (int i = 0; i < kCycles; ++i)
                co_await startAndStop(*writer, settings, dir.filePath(QStringLiteral("cycle-%1.mov").arg(i)), width,
                                      height, fps, images, watch);
        }());
        const qint64 cycling = took.elapsed();
        const auto text = [&](MainThreadWatch::Phase phase) {
            const MainThreadWatch::Stall stall = watch.longest(phase);
            return QStringLiteral("%1 ms (%2)").arg(stall.gap, 6, 'f', 1).arg(stall.withoutProcessorWait, 5, 'f', 1);
        };
        std::printf("main thread, %d starts and stops: %-6s %4dx%-4d @%2d  longest stall (without the wait for a "
                    "processor): starting %s, recording %s, stopping %s",
                    kCycles, rawValue(codec).toUtf8().constData(), width, height, fps,
                    qUtf8Printable(text(MainThreadWatch::starting)), qUtf8Printable(text(MainThreadWatch::recording)),
                    qUtf8Printable(text(MainThreadWatch::stopping)));
        MainThreadWatch quiet;
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(cycling)));
        idle = quiet.longest(MainThreadWatch::idle);
    }
    std::printf(", with nothing to do %6.1f ms (%5.1f)\n", idle.gap, idle.withoutProcessorWait);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::setSink(std::make_shared<CapturingLogSink>());
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults")));
    SettingsStore settings(defaults);
    settings.setVideoQuality(VideoQuality::medium);
    std::printf("%u hardware threads, load average at start: ", std::thread::hardware_concurrency());
    std::ifstream load("/proc/loadavg");
    std::string loadLine;
    std::getline(load, loadLine);
    std::printf("%s\n", loadLine.c_str());
    if (argc > 1 && std::strcmp(argv[1], "slow-disk") == 0) {
        // The same disk without the delay first: what the encoder alone keeps on this machine.
        for (const int delay : {0, 300})
            runOnSlowDisk(settings, dir, argc > 2 ? std::atoi(argv[2]) : 10, std::chrono::milliseconds(delay));
        return 0;
    }
    const auto mainThreadCycles = [&] {
        runStartStopCycles(settings, dir, VideoCodec::hevc, 1920, 1080, FrameRate::fps60);
        runStartStopCycles(settings, dir, VideoCodec::h264, 3840, 2160, FrameRate::fps30);
    };
    if (argc > 1 && std::strcmp(argv[1], "main-thread") == 0) {
        mainThreadCycles();
        return 0;
    }
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;

    const auto only = argc > 2 ? fromRawValue<VideoCodec>(QString::fromUtf8(argv[2])) : std::nullopt;
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc, VideoCodec::proRes422, VideoCodec::proRes4444}) {
        if (only && codec != *only)
            continue;
        settings.setFrameRate(FrameRate::fps60);
        run(settings, dir, codec, 1920, 1080, FrameRate::fps60, frames);
        settings.setFrameRate(FrameRate::fps30);
        run(settings, dir, codec, 3840, 2160, FrameRate::fps30, frames / 4);
    }
    if (!only)
        for (const int delay : {0, 300})
            runOnSlowDisk(settings, dir, 10, std::chrono::milliseconds(delay));
    if (!only)
        mainThreadCycles();
    return 0;
}
