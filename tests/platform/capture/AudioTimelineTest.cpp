#include "platform/capture/AudioTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace ravelt;

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 480;
const AudioFormat kFormat{kRate, 2, AudioSampleFormat::Float32};
constexpr int64_t kSecond = 1000000000;

int64_t nanoseconds(const MediaTime& time)
{
    return time.convertScale(1000000000).value();
}

// A sine of `frames` frames, the value `level` on both channels when given.
QByteArray chunk(int frames, std::optional<float> level = {})
{
    QByteArray data(frames * kFormat.bytesPerFrame(), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(data.data());
    for (int i = 0; i < frames * 2; ++i)
        samples[i] = level.value_or(0.5f * float(std::sin(i / 2 * 0.13)));
    return data;
}

struct Placed {
    std::vector<SampleBuffer> buffers;
    // For each chunk placed: when its first sample was really captured, and the time it was
    // given, while the chunk came out whole.
    std::vector<std::pair<int64_t, int64_t>> times;
};

bool continuous(const std::vector<SampleBuffer>& buffers)
{
    for (size_t i = 1; i < buffers.size(); ++i)
        if (buffers[i].presentationTime() != buffers[i - 1].presentationTime() + buffers[i - 1].duration())
            return false;
    return true;
}

// Feeds `seconds` of a source whose clock runs `speed` times as fast as the system's, each
// chunk arriving `delay(index)` after its capture ended.
Placed feed(AudioTimeline& timeline, double seconds, double speed, const std::function<int64_t(int)>& delay,
            int64_t start = 100 * kSecond)
{
    Placed placed;
    const double chunkNs = kChunk / (kRate * speed) * kSecond;
    for (int i = 0; i < int(seconds * kSecond / chunkNs); ++i) {
        const int64_t captured = start + int64_t(i * chunkNs);
        const SampleBuffer buffer = timeline.place(chunk(kChunk), captured + delay(i));
        if (!buffer.isValid())
            continue;
        placed.buffers.push_back(buffer);
        if (buffer.audioFrameCount() >= kChunk - 3 && buffer.audioFrameCount() <= kChunk + 3)
            placed.times.emplace_back(captured, nanoseconds(buffer.presentationTime()));
    }
    return placed;
}

// The largest difference between the given and the real capture time after `settle` chunks.
int64_t worstError(const Placed& placed, size_t settle)
{
    int64_t worst = 0;
    for (size_t i = settle; i < placed.times.size(); ++i)
        worst = std::max(worst, std::abs(placed.times[i].first - placed.times[i].second));
    return worst;
}

} // namespace

TEST(AudioTimeline, soundFollowsTheClockWhateverTheSourceDoes)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> jitter(0, 8000000);
    struct Case {
        const char* name;
        double speed;
        std::function<int64_t(int)> delay;
    };
    const Case cases[] = {
        {"jittery delivery", 1.0, [&](int) { return jitter(random); }},
        // What a sink's monitor does when it starts: its first half second comes late, in a burst.
        {"late start", 1.0, [](int i) { return std::max<int64_t>(0, 600000000 - int64_t(i) * 12000000); }},
        // A source that hands over two seconds at a time, as the test desktop's sine does.
        {"bursts", 1.0, [](int i) { return int64_t(199 - i % 200) * 10000000; }},
        // Clocks of sound cards are off by a few hundredths of a percent at most.
        {"fast source", 1.0005, [&](int) { return jitter(random); }},
        {"slow source", 0.9995, [&](int) { return jitter(random); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTimeline timeline(kFormat);
        const Placed placed = feed(timeline, 300, c.speed, c.delay);
        EXPECT_TRUE(continuous(placed.buffers));
        // Once the first seconds are past, within a few milliseconds of the truth to the end.
        EXPECT_LT(worstError(placed, 500), 4000000);
    }
}

TEST(AudioTimeline, aSteadySourceIsHandedOnUnchanged)
{
    AudioTimeline timeline(kFormat);
    const QByteArray data = chunk(kChunk);
    for (int i = 0; i < 1000; ++i) {
        const SampleBuffer buffer = timeline.place(data, 5 * kSecond + int64_t(i) * 10000000 + (i % 3) * 200000);
        ASSERT_EQ(buffer.audioData(), data) << i;
        ASSERT_EQ(nanoseconds(buffer.presentationTime()), 5 * kSecond + int64_t(i) * 10000000) << i;
    }
}

TEST(AudioTimeline, silenceBridgesALostSourceAndItsSoundResumesOnTheClock)
{
    AudioTimeline timeline(kFormat);
    Placed before = feed(timeline, 1, 1, [](int) { return 0; }, 10 * kSecond);
    std::vector<SampleBuffer> all = before.buffers;
    // Gone for two seconds: silence every 20 ms.
    for (int64_t t = 11 * kSecond; t <= 13 * kSecond; t += 20000000) {
        const SampleBuffer silence = timeline.silenceUntil(t);
        if (silence.isValid())
            all.push_back(silence);
    }
    timeline.restart();
    // The source comes back a moment later, its count starting over.
    const Placed after = feed(timeline, 1, 1, [](int) { return 0; }, 13 * kSecond + 15000000);
    ASSERT_FALSE(after.buffers.empty());
    // The first chunk after the return is placed where the clock says, by more silence.
    const SampleBuffer& resumed = after.buffers.front();
    EXPECT_EQ(nanoseconds(resumed.presentationTime()), 13 * kSecond);
    EXPECT_EQ(resumed.audioFrameCount(), kChunk + kRate * 15 / 1000);
    for (size_t i = 1; i < after.buffers.size(); ++i)
        EXPECT_EQ(nanoseconds(after.buffers[i].presentationTime()), 13 * kSecond + 15000000 + int64_t(i) * 10000000);
    all.insert(all.end(), after.buffers.begin(), after.buffers.end());
    EXPECT_TRUE(continuous(all));

    int64_t silent = 0;
    for (size_t i = before.buffers.size(); i < all.size() - after.buffers.size(); ++i) {
        EXPECT_EQ(all[i].audioData(), QByteArray(all[i].audioData().size(), '\0'));
        silent += all[i].audioFrameCount();
    }
    EXPECT_EQ(silent, 2 * kRate);
}

TEST(AudioTimeline, lostSamplesBecomeSilenceOnceTheClockShowsThem)
{
    AudioTimeline timeline(kFormat);
    feed(timeline, 5, 1, [](int) { return 0; });
    // The source dropped 200 ms: the next chunk's capture is later than its count says. Past
    // the bound window the clock takes over, with one gap of silence.
    std::vector<SampleBuffer> out;
    const int64_t resumeAt = 105 * kSecond + 200000000;
    for (int i = 0; i < 500; ++i)
        out.push_back(timeline.place(chunk(kChunk, 0.25f), resumeAt + int64_t(i) * 10000000));
    EXPECT_TRUE(continuous(out));
    const SampleBuffer& last = out.back();
    EXPECT_NEAR(double(nanoseconds(last.presentationTime())), double(resumeAt + 499 * int64_t(10000000)), 1000000);
}
