/*
 * Tests the encoder tuning two ways. A table checks codec, size, frame rate and core count against
 * the expected preset and parameter string. An HEVC recording is made while the process is pinned
 * to one core. Afterwards every thread under /proc/self/task must allow only that core and, where
 * the process may restore a lowered priority, share its nice value. The original affinity is put
 * back at the end.
 */
#include "SyntheticMedia.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/media/ProcessorAffinity.h"
#include "platform/media/VideoEncoderTuning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

TEST(VideoEncoderTuningTest, TheLoadPerCoreChoosesThePresetAndTheCoresTheThreads)
{
    struct Case {
        VideoCodecType codec;
        int width, height;
        double frameRate;
        int cores;
        const char* preset;
        const char* parameters;
    };
    // The expected presets follow the load per core: 1920x1080 at 60 fps is about 124 million
    // pixels a second, 15.6 million per core on 8 cores (superfast) and 62 million on 2
    // (ultrafast); HEVC at the same 15.6 million expects ultrafast, so the codec counts too.
    const Case cases[] = {
        {VideoCodecType::H264, 1920, 1080, 60, 8, "superfast",
         "rc-lookahead=0:bframes=0:threads=8:sliced-threads=1:sync-lookahead=0"},
        {VideoCodecType::H264, 1920, 1080, 60, 2, "ultrafast",
         "rc-lookahead=0:bframes=0:threads=2:sliced-threads=1:sync-lookahead=0"},
        {VideoCodecType::H264, 3840, 2160, 30, 8, "ultrafast",
         "rc-lookahead=0:bframes=0:threads=8:sliced-threads=1:sync-lookahead=0"},
        {VideoCodecType::H264, 1920, 1080, 30, 4, "superfast",
         "rc-lookahead=0:bframes=0:threads=4:sliced-threads=1:sync-lookahead=0"},
        {VideoCodecType::HEVC, 1920, 1080, 60, 8, "ultrafast", "rc-lookahead=0:bframes=0:pools=8:frame-threads=2"},
        {VideoCodecType::HEVCWithAlpha, 1920, 1080, 60, 2, "ultrafast",
         "rc-lookahead=0:bframes=0:pools=2:frame-threads=1"},
        {VideoCodecType::HEVC, 1280, 720, 30, 8, "superfast", "rc-lookahead=0:bframes=0:pools=8:frame-threads=2"},
        // No cores counted is one core.
        {VideoCodecType::H264, 640, 360, 30, 0, "superfast",
         "rc-lookahead=0:bframes=0:threads=1:sliced-threads=1:sync-lookahead=0"},
    };
    for (const Case& c : cases) {
        const VideoEncoderTuning tuning = VideoEncoderTuning::choose(c.codec, c.width, c.height, c.frameRate, c.cores);
        EXPECT_EQ(tuning.preset, c.preset) << c.width << "x" << c.height << "@" << c.frameRate << " on " << c.cores;
        EXPECT_EQ(tuning.parameters(), c.parameters) << c.width << "x" << c.height << " on " << c.cores;
    }
}

namespace {

struct ThreadScheduling {
    QString cores; // as the kernel lists them: "0-1"
    int nice = 0;
};

std::vector<ThreadScheduling> threadsOfProcess()
{
    std::vector<ThreadScheduling> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        // A thread whose files cannot be opened, such as one that has just exited, is left out.
        if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        ThreadScheduling thread;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Cpus_allowed_list:"))
                thread.cores = QString::fromLatin1(line.mid(18).trimmed());
        // After the name in parentheses: state is the 3rd field, nice the 19th.
        const QByteArray fields = stat.readAll();
        // The name may hold spaces or parentheses, so fields start two bytes after the last ')';
        // state, field 3, is index 0, which makes nice, field 19, index 16.
        thread.nice = fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(16).toInt();
        threads.push_back(thread);
    }
    return threads;
}

// Whether this process may raise a thread's priority again once lowered.
bool mayRaisePriority()
{
    std::promise<bool> allowed;
    // On Linux the nice value belongs to the calling thread, so the probe changes only its own;
    // restoring it succeeds only where the process may raise priority.
    std::thread probe([&] {
        const int nice = getpriority(PRIO_PROCESS, 0);
        setpriority(PRIO_PROCESS, 0, nice + 1);
        allowed.set_value(setpriority(PRIO_PROCESS, 0, nice) == 0);
    });
    probe.join();
    return allowed.get_future().get();
}

} // namespace

TEST(VideoEncoderTuningTest, AnHEVCRecordingKeepsEveryThreadOnTheProcessCoresAndAtItsPriority)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    // Pinning to a single core narrows the set only when the process has at least two.
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "one core only: nothing to widen to";
    int first = 0;
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The library must see the narrowed set, or the recording would not test the pinned case.
    EXPECT_EQ(ProcessorAffinity::current().coreCount(), 1);

    QTemporaryDir folder;
    {
        MediaWriter writer(folder.filePath(QStringLiteral("pinned.mov")), MediaWriter::FileType::QuickTimeMovie);
        VideoOutputSettings settings;
        settings.codec = VideoCodecType::HEVC;
        settings.width = 640;
        settings.height = 360;
        settings.compressionProperties = VideoCompressionProperties{2000000, 30, 60, {}, {}};
        auto input = std::make_shared<MediaWriterInput>(settings);
        input->setExpectsMediaDataInRealTime(true);
        PixelBufferAdaptor adaptor(input, {static_cast<uint32_t>(PixelFormat::BGRA), 640, 360});
        writer.add(input);
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        // More frames than the queues hold, so that the encoder has taken the first ones.
        SyntheticVideo video(PixelFormat::BGRA, 640, 360);
        // Waits while the input is not ready, so append is only called when the input takes data.
        for (int i = 0; i < 12; ++i) {
            while (!input->isReadyForMoreMediaData())
                QThread::msleep(2);
            ASSERT_TRUE(adaptor.append(video.image(i), MediaTime(i, 30)));
        }
        // For a single core Cpus_allowed_list is just its number, such as "3", which is the
        // expected text.
        const QString only = QString::number(first);
        const int nice = getpriority(PRIO_PROCESS, 0);
        const bool raises = mayRaisePriority();
        for (const ThreadScheduling& thread : threadsOfProcess()) {
            EXPECT_EQ(thread.cores, only);
            if (raises) {
                EXPECT_EQ(thread.nice, nice);
            }
        }
        std::promise<void> done;
        // finishWriting ends through its callback; waiting on the promise keeps the writer in
        // scope until then.
        writer.finishWriting([&] { done.set_value(); });
        done.get_future().wait();
        EXPECT_EQ(writer.status(), MediaWriter::Status::Completed);
    }
    // Restores the original cores so later tests in this process are not left pinned.
    sched_setaffinity(0, sizeof original, &original);
}
