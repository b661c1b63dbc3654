// How fast the movie writer encodes: screen-sized 'BGRA' frames with motion go through
// AssetWriter as fast as its inputs take them, for each codec at the default quality.
// Prints the frames per second sustained, the CPU seconds spent per second of video and
// the peak resident memory of each run.
//
//   build/tests/benchmarks/AssetWriterBenchmark [frames-at-1080p [codec]]   codec: "H.264", …

#include "ProcessUsage.h"
#include "SyntheticMedia.h"
#include "engine/AssetWriter.h"
#include "engine/SettingsStore.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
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
    writer->startWriting();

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::setSink(std::make_shared<CapturingLogSink>());
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults")));
    SettingsStore settings(defaults);
    settings.setVideoQuality(VideoQuality::medium);
    std::printf("%u hardware threads, load average at start: ", std::thread::hardware_concurrency());
    std::ifstream load("/proc/loadavg");
    std::string loadLine;
    std::getline(load, loadLine);
    std::printf("%s\n", loadLine.c_str());

    const auto only = argc > 2 ? fromRawValue<VideoCodec>(QString::fromUtf8(argv[2])) : std::nullopt;
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc, VideoCodec::proRes422, VideoCodec::proRes4444}) {
        if (only && codec != *only)
            continue;
        settings.setFrameRate(FrameRate::fps60);
        run(settings, dir, codec, 1920, 1080, FrameRate::fps60, frames);
        settings.setFrameRate(FrameRate::fps30);
        run(settings, dir, codec, 3840, 2160, FrameRate::fps30, frames / 4);
    }
    return 0;
}
