// The microphone track never carries what an output plays, and the system sound never what an
// input hears. A microphone unplugged in the middle of a recording: the sound server moves the
// recording's stream to its fallback, which is the monitor of an output when no input is left;
// the track then holds silence until an input is there, the log says why, and nothing calls
// the sound server meanwhile. With another input left, the track follows the sound server to
// it. With no input at all, the default input is a monitor, and the track is silent from the
// start. A microphone plugged in again becomes the default input, which the system sound's
// stream does not follow.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "platform/capture/CaptureServices.h"
#include "platform/core/CapturingLogSink.h"
#include "support/RemovedInput.h"
#include "support/SoundServerEvents.h"
#include "support/TestMicrophone.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <optional>

using namespace ravelt;
using namespace ravelt::test;

namespace {

constexpr int kSystemFrequency = 1000;
constexpr int kMicrophoneFrequency = 660;
constexpr int kDesktopMicrophoneFrequency = 440; // the test desktop's own microphone
const QString kDesktopMicrophone = QStringLiteral("ravelt_microphone");

double secondsSince(const MediaTime& start)
{
    return (MediaTime::now() - start).seconds();
}

struct MicrophoneRecording {
    RecordedMovie movie;
    // When each change was made, in the movie's time.
    std::vector<double> changedAt;
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();

    const RecordedAudioTrack& microphone() const { return movie.audio[1]; }
    // The tone of the track in the whole seconds between the two times.
    QList<double> tones(const RecordedAudioTrack& track, double from, double to) const
    {
        QList<double> found;
        for (size_t second = 0; second < track.frequencyBySecond.size(); ++second)
            if (track.startSeconds + double(second) >= from && track.startSeconds + double(second) + 1 <= to)
                found << track.frequencyBySecond[second];
        return found;
    }
    QList<double> tones(double from, double to) const { return tones(microphone(), from, to); }
    QStringList soundErrors() const { return log->messages(QStringLiteral("PulseAudioCapture"), LogLevel::Error); }
    bool endsWithThePicture() const
    {
        return std::fabs(microphone().endSeconds - movie.video[0].shownUntilSeconds) < 0.1;
    }
};

// Records the display with the sound settings given for three seconds, makes each change in
// turn three seconds after the one before, and records four more after the last.
MicrophoneRecording recordAround(SoundRecordingSettings& sound, const QList<std::function<void()>>& changes)
{
    MicrophoneRecording recording;
    const ShareableContent content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    if (content.displays.isEmpty())
        return recording;
    Logger::setSink(recording.log);
    CaptureEngine engine;
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(ContentFilter::display(content.displays.first()));
    const QString path = sound.folder.filePath(QStringLiteral("microphone.mov"));
    writer->setUp(QUrl::fromLocalFile(path), sound.store, 640, 360);
    QCoro::waitFor(writer->startWriting());
    QCoro::waitFor(engine.startCapture(sound.store, Rect(0, 0, 640, 360), 640, 360));
    if (engine.isCapturing() && waitUntil([&] {
            return std::max(counter->systemAudioFrames(), counter->microphoneFrames()) >= 3 * 48000;
        })) {
        MediaTime sessionStart;
        {
            std::lock_guard guard(writer->lock);
            sessionStart = writer->sessionStartTime();
        }
        for (const std::function<void()>& change : changes) {
            if (!recording.changedAt.empty())
                waitUntil([&] { return secondsSince(sessionStart) > recording.changedAt.back() + 3; });
            recording.changedAt.push_back(secondsSince(sessionStart));
            change();
        }
        waitUntil([&] { return secondsSince(sessionStart) > recording.changedAt.back() + 4; });
        QCoro::waitFor(engine.stopCapture());
        QCoro::waitFor(writer->finishWriting());
        recording.movie = readRecordedMovie(path);
    }
    Logger::setSink(Logger::defaultSink());
    return recording;
}

} // namespace

TEST(UnpluggedMicrophoneTest, TheTrackHoldsSilenceOrFollowsToAnotherInputButNeverTakesTheSystemSound)
{
    SystemTone tone(kSystemFrequency);
    struct Case {
        const char* name;
        bool desktopMicrophoneLeft;
    };
    for (const Case& c : {Case{"no other input", false}, Case{"the desktop's microphone left", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<RemovedInput> desktopMicrophone;
        if (!c.desktopMicrophoneLeft) {
            desktopMicrophone.emplace(kDesktopMicrophone);
            ASSERT_TRUE(desktopMicrophone->isRemoved());
        }
        TestMicrophone microphone(QStringLiteral("ravelt_test_microphone"), kMicrophoneFrequency);
        SoundRecordingSettings sound;
        sound.store.setSelectedMicrophoneID(microphone.name());
        std::optional<SoundServerEvents> events;
        const MicrophoneRecording recording = recordAround(sound, {[&] {
                                                               microphone.unplug();
                                                               events.emplace();
                                                           }});
        ASSERT_TRUE(recording.movie.opened);
        ASSERT_EQ(recording.movie.audio.size(), 2u);

        const double unpluggedAt = recording.changedAt.front();
        const QList<double> before = recording.tones(1, unpluggedAt - 0.2);
        ASSERT_FALSE(before.isEmpty());
        for (const double frequency : before)
            EXPECT_NEAR(frequency, kMicrophoneFrequency, 15) << "before the unplugging";
        const QList<double> after = recording.tones(unpluggedAt + 0.5, recording.microphone().endSeconds);
        ASSERT_GE(after.size(), 2);
        const QStringList errors = recording.soundErrors();
        if (c.desktopMicrophoneLeft) {
            // The desktop's microphone hears a null sink, which may take a second to hand its
            // sound to a stream that comes to it: silence first, then its tone.
            for (const double frequency : after)
                EXPECT_LT(frequency, kDesktopMicrophoneFrequency + 15) << "after the unplugging";
            EXPECT_NEAR(after.last(), kDesktopMicrophoneFrequency, 15) << "at the end";
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_EQ(recording.log->messages(QStringLiteral("PulseAudioCapture"))
                          .filter(QStringLiteral("records \"%1\" now").arg(kDesktopMicrophone))
                          .size(),
                      1);
        } else {
            for (const double frequency : after)
                EXPECT_EQ(frequency, 0) << "after the unplugging";
            EXPECT_TRUE(recording.endsWithThePicture()) << "silence to the end";
            EXPECT_EQ(errors.filter(QStringLiteral("No input is left for the microphone \"ravelt_test_microphone\"")).size(), 1)
                << errors.join('\n').toStdString();
            // It waits for the sound server to tell of a new input.
            EXPECT_EQ(events->count(QStringLiteral("new"), QStringLiteral("client")), 0) << "connections";
            EXPECT_EQ(events->count(QStringLiteral("new"), QStringLiteral("source-output")), 0) << "record streams";
        }
    }
}

TEST(UnpluggedMicrophoneTest, WithoutAnyInputTheTrackIsSilentFromTheStart)
{
    SystemTone tone(kSystemFrequency);
    RemovedInput desktopMicrophone(kDesktopMicrophone);
    ASSERT_TRUE(desktopMicrophone.isRemoved());
    SoundRecordingSettings sound; // records the default input, which the sound server makes a monitor now
    const MicrophoneRecording recording = recordAround(sound, {[] {}});
    ASSERT_TRUE(recording.movie.opened);
    ASSERT_EQ(recording.movie.audio.size(), 2u);

    for (const double frequency : recording.tones(0, recording.microphone().endSeconds))
        EXPECT_EQ(frequency, 0);
    EXPECT_TRUE(recording.endsWithThePicture());
    const QStringList errors = recording.soundErrors();
    EXPECT_EQ(errors.filter(QStringLiteral("No input is left for the microphone \"default input\"")).size(), 1)
        << errors.join('\n').toStdString();
}

TEST(UnpluggedMicrophoneTest, AMicrophonePluggedInAgainIsHeardOnTheMicrophoneTrackAlone)
{
    SystemTone tone(kSystemFrequency);
    RemovedInput desktopMicrophone(kDesktopMicrophone);
    ASSERT_TRUE(desktopMicrophone.isRemoved());
    // The only input, so the default one, and again when it is plugged in again.
    TestMicrophone microphone(QStringLiteral("ravelt_test_microphone"), kMicrophoneFrequency);
    for (const bool microphoneOn : {false, true}) {
        SCOPED_TRACE(microphoneOn ? "with the microphone" : "without the microphone");
        SoundRecordingSettings sound; // records the default input
        sound.store.setCaptureMicrophone(microphoneOn);
        const MicrophoneRecording recording =
            recordAround(sound, {[&] { microphone.unplug(); }, [&] { microphone.plugIn(); }});
        ASSERT_TRUE(recording.movie.opened);
        ASSERT_EQ(recording.movie.audio.size(), microphoneOn ? 2u : 1u);
        ASSERT_EQ(recording.changedAt.size(), 2u);
        const double unpluggedAt = recording.changedAt[0];
        const double pluggedAt = recording.changedAt[1];

        const RecordedAudioTrack& system = recording.movie.audio[0];
        const QList<double> output = recording.tones(system, 1, system.endSeconds);
        ASSERT_GE(output.size(), 6);
        for (const double frequency : output)
            EXPECT_NEAR(frequency, kSystemFrequency, 15) << "on the system sound track";
        if (!microphoneOn)
            continue;
        for (const double frequency : recording.tones(1, unpluggedAt - 0.2))
            EXPECT_NEAR(frequency, kMicrophoneFrequency, 15) << "before the unplugging";
        for (const double frequency : recording.tones(unpluggedAt + 0.5, pluggedAt))
            EXPECT_EQ(frequency, 0) << "while unplugged";
        // A microphone that hears a null sink may take a second to hand its sound to a stream
        // that comes to it: silence first, then its tone.
        const QList<double> again = recording.tones(pluggedAt, recording.microphone().endSeconds);
        ASSERT_GE(again.size(), 2);
        for (const double frequency : again)
            EXPECT_LT(frequency, kMicrophoneFrequency + 15) << "after plugging in again";
        EXPECT_NEAR(again.last(), kMicrophoneFrequency, 15) << "at the end";
        EXPECT_TRUE(recording.endsWithThePicture());
    }
}
