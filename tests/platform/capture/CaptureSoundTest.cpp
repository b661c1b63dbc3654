#include "StreamHarness.h"
#include "platform/capture/StreamError.h"
#include "support/SoundServerCommand.h"

#include <QProcess>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

constexpr int kRate = 48000;
constexpr int kMeasuredFrames = 24000;

// The frequency of the first channel over kMeasuredFrames frames after the sound begins, from
// its zero crossings; nothing when fewer frames than that have arrived.
std::optional<double> measuredFrequency(const QList<SampleBuffer>& buffers)
{
    std::vector<float> left;
    for (const SampleBuffer& buffer : buffers) {
        const auto* samples = reinterpret_cast<const float*>(buffer.audioData().constData());
        for (int i = 0; i < buffer.audioFrameCount(); ++i)
            left.push_back(samples[i * buffer.audioFormat().channelCount]);
    }
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.05f)
        ++start;
    start += kRate / 10; // past the onset
    if (left.size() < start + kMeasuredFrames)
        return std::nullopt;
    int crossings = 0;
    for (size_t i = start + 1; i < start + kMeasuredFrames; ++i)
        crossings += (left[i - 1] < 0) != (left[i] < 0);
    return crossings / 2.0 / (double(kMeasuredFrames) / kRate);
}

bool timesAreContinuous(const QList<SampleBuffer>& buffers)
{
    for (int i = 1; i < buffers.size(); ++i)
        if (buffers[i].presentationTime() != buffers[i - 1].presentationTime() + buffers[i - 1].duration())
            return false;
    return true;
}

StreamConfiguration soundConfiguration(bool systemAudio, bool microphone, std::optional<QString> device = {})
{
    StreamConfiguration c;
    c.width = 64;
    c.height = 36;
    c.showsCursor = false;
    c.capturesAudio = systemAudio;
    c.captureMicrophone = microphone;
    c.microphoneCaptureDeviceID = device;
    return c;
}

ContentFilterRef displayFilter()
{
    return ContentFilter::display(listContent().displays.first());
}

// Plays eight seconds of a 1 kHz sine through the default sink until the audio output hears a
// tone; gives whether it did.
bool toneHeard(const StreamHarness& harness)
{
    QProcess player;
    player.start("pacat", {"--playback", "--format=float32le", "--rate=48000", "--channels=2"});
    if (!player.waitForStarted())
        return false;
    QByteArray sine(8 * kRate * 2 * int(sizeof(float)), '\0');
    auto* samples = reinterpret_cast<float*>(sine.data());
    for (int i = 0; i < 8 * kRate; ++i)
        samples[2 * i] = samples[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 1000 * i / kRate));
    player.write(sine);
    const bool heard = harness.audio.waitFor([](const QList<SampleBuffer>& b) { return measuredFrequency(b).has_value(); });
    player.kill();
    player.waitForFinished();
    return heard;
}

} // namespace

TEST(CaptureSound, soundPlayedIntoTheDefaultSinkArrivesOnTheAudioOutput)
{
    StreamHarness harness(displayFilter(), soundConfiguration(true, false));
    harness.start();
    ASSERT_TRUE(toneHeard(harness));
    harness.stop();
    const QList<SampleBuffer> buffers = harness.audio.buffers();
    EXPECT_NEAR(*measuredFrequency(buffers), 1000, 5);
    EXPECT_EQ(buffers.first().audioFormat(), (AudioFormat{48000, 2, AudioSampleFormat::Float32}));
    EXPECT_TRUE(timesAreContinuous(buffers));
    EXPECT_TRUE(harness.microphone.buffers().isEmpty());
    for (const QString& label : harness.audio.queueLabels())
        ASSERT_EQ(label, "com.quillenframer.test.audio");
}

TEST(CaptureSound, systemSoundFollowsTheDefaultOutputButNeverTheDefaultInput)
{
    // The desktop's own, such as the microphone's remapping of its room.
    const QStringList others = recordedSources();
    const auto recording = [&](const QString& source) {
        QStringList expected = others;
        expected << source;
        expected.sort();
        return QTest::qWaitFor([&] { return recordedSources() == expected; }, 5000);
    };
    StreamHarness harness(displayFilter(), soundConfiguration(true, false));
    harness.start();
    ASSERT_TRUE(recording("ravelt_sink.monitor")) << recordedSources().join(' ').toStdString();

    const QString output = pactl({"load-module", "module-null-sink", "sink_name=ravelt_test_output", "rate=48000",
                                  "channels=2"});
    pactl({"set-default-sink", "ravelt_test_output"});
    EXPECT_TRUE(recording("ravelt_test_output.monitor")) << recordedSources().join(' ').toStdString();
    // The stream stays where it is when its source stops being the default input: the sound
    // server moves every other stream there to the new default input.
    pactl({"set-default-source", "ravelt_test_output.monitor"});
    pactl({"set-default-source", "ravelt_microphone"});
    QTest::qWait(1000);
    EXPECT_TRUE(recording("ravelt_test_output.monitor")) << recordedSources().join(' ').toStdString();
    // What the new output plays is what the track holds.
    const bool heard = toneHeard(harness);
    harness.stop();
    pactl({"set-default-sink", "ravelt_sink"});
    pactl({"unload-module", output});
    ASSERT_TRUE(heard);
    EXPECT_NEAR(*measuredFrequency(harness.audio.buffers()), 1000, 5);
    EXPECT_TRUE(timesAreContinuous(harness.audio.buffers()));
}

TEST(CaptureSound, microphoneRecordsTheDefaultSourceOrTheNamedOne)
{
    QProcess::execute("pactl", {"load-module", "module-sine-source", "source_name=ravelt_test_tone", "rate=48000",
                                "frequency=880"});
    struct Case {
        const char* name;
        std::optional<QString> device;
        double frequency;
    };
    for (const Case& c : {Case{"default source", std::nullopt, 440}, Case{"named source", QString("ravelt_test_tone"), 880}}) {
        SCOPED_TRACE(c.name);
        StreamHarness harness(displayFilter(), soundConfiguration(false, true, c.device));
        harness.start();
        ASSERT_TRUE(harness.microphone.waitFor([](const QList<SampleBuffer>& b) { return measuredFrequency(b).has_value(); }));
        harness.stop();
        // Which source is heard; its pitch may be bent by the 1 % the timeline stretches or
        // squeezes sound by while it follows the clock, which it does when a source that hands
        // over large blocks (this one, 170 ms) shows later where it lies.
        EXPECT_NEAR(*measuredFrequency(harness.microphone.buffers()), c.frequency, c.frequency / 100 + 5);
        EXPECT_TRUE(timesAreContinuous(harness.microphone.buffers()));
        EXPECT_TRUE(harness.audio.buffers().isEmpty());
    }
}

TEST(CaptureSound, aMissingMicrophoneFailsTheStart)
{
    StreamHarness harness(displayFilter(), soundConfiguration(false, true, QString("no_such_source")));
    try {
        harness.start();
        FAIL() << "the start succeeded";
    } catch (const Error& error) {
        EXPECT_TRUE(StreamError::is(error, StreamErrorCode::failedToStart)) << error.code();
    }
    // The stream can be dropped after the failed start without hanging.
}
