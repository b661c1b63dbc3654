// Sound that plays when a recording starts is in the file from its first moment, and the
// microphone runs to the end of the picture: recordings of a continuous tone on both sound
// tracks (one played into the default sink, the test desktop's microphone, which delivers in
// small fragments as a sound card does), the first after the process starts included, with
// and without the sound opened ahead of the start; and of a microphone that hands over its
// sound two seconds at a time.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/CaptureEngine.h"
#include "platform/capture/CaptureServices.h"
#include "support/SoundServerCommand.h"
#include "support/TestMicrophone.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace ravelt;
using namespace ravelt::test;

namespace {

TEST(SoundFromTheStartTest, PreparedSoundIsOpenOnTheSoundServerUntilReleased)
{
    SoundRecordingSettings settings;
    CaptureEngine engine;
    // The desktop's own, such as the microphone's remapping of its room.
    const QStringList others = recordedSources();
    const auto recordedBesides = [&](QStringList expected) {
        expected += others;
        expected.sort();
        return waitUntil([&] { return recordedSources() == expected; }, 10000);
    };
    engine.prepareSound(settings.store);
    EXPECT_TRUE(recordedBesides({QStringLiteral("ravelt_microphone"), QStringLiteral("ravelt_sink.monitor")}))
        << recordedSources().join(' ').toStdString();

    settings.store.setCaptureSystemAudio(false);
    EXPECT_TRUE(recordedBesides({QStringLiteral("ravelt_microphone")})) << recordedSources().join(' ').toStdString();

    engine.releaseSound();
    EXPECT_TRUE(recordedBesides({})) << recordedSources().join(' ').toStdString();
}

TEST(SoundFromTheStartTest, BothTracksSoundFromTheFirstFrameToTheLast)
{
    SystemTone tone(1000);
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() >= 1000; });
    const ShareableContent content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    ASSERT_FALSE(content.displays.isEmpty());

    QTemporaryDir folder;
    SoundRecordingSettings settings;
    CaptureEngine engine;
    // How long before each start the sound is prepared: the first start comes while the sound
    // opened for it has not delivered yet, the second finds it open since the first recording
    // stopped, the third has none.
    const int preparedMilliseconds[] = {0, 1000, -1};
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("recording " + std::to_string(run));
        const QString path = folder.filePath(QStringLiteral("tone-%1.mov").arg(run));
        const SoundRecording recording =
            recordWithSound(engine, settings, content.displays.first(), path, 2000, preparedMilliseconds[run - 1]);
        ASSERT_TRUE(recording.recorded);
        ASSERT_EQ(recording.movie.video.size(), 1u);
        ASSERT_EQ(recording.movie.audio.size(), 2u);
        const RecordedVideoTrack& video = recording.movie.video[0];
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "system audio" : "microphone");
            const RecordedAudioTrack& audio = recording.movie.audio[i];
            ASSERT_GE(audio.firstSoundSeconds, 0);
            EXPECT_LE(audio.firstSoundSeconds - video.startSeconds, 0.05) << "leading silence";
            EXPECT_LT(std::fabs(audio.endSeconds - video.shownUntilSeconds), 0.1)
                << "the sound ends at " << audio.endSeconds << " s, the picture at " << video.shownUntilSeconds << " s";
        }
    }
}

TEST(SoundFromTheStartTest, AMicrophoneThatHandsOverLargeBlocksSoundsToTheEndOfThePicture)
{
    constexpr int kFrequency = 880;
    TestMicrophone microphone(QStringLiteral("ravelt_block_microphone"), kFrequency,
                              TestMicrophone::Delivery::largeBlocks);
    const ShareableContent content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    ASSERT_FALSE(content.displays.isEmpty());
    SoundRecordingSettings settings;
    settings.store.setSelectedMicrophoneID(microphone.name());
    CaptureEngine engine;
    // Each long enough for the source to hand over a few blocks, whose pauses tell how long
    // the stop waits for the last; stopped at different points of a block.
    for (const int milliseconds : {5000, 5700, 6400}) {
        SCOPED_TRACE(std::to_string(milliseconds) + " ms");
        const QString path = settings.folder.filePath(QStringLiteral("blocks-%1.mov").arg(milliseconds));
        const SoundRecording recording =
            recordWithSound(engine, settings, content.displays.first(), path, milliseconds, -1);
        ASSERT_TRUE(recording.recorded);
        ASSERT_EQ(recording.movie.audio.size(), 2u);
        const RecordedVideoTrack& video = recording.movie.video[0];
        const RecordedAudioTrack& audio = recording.movie.audio[1];
        EXPECT_LT(std::fabs(audio.endSeconds - video.shownUntilSeconds), 0.1)
            << "the microphone ends at " << audio.endSeconds << " s, the picture at " << video.shownUntilSeconds
            << " s";
        ASSERT_GE(audio.firstSoundSeconds, 0);
        EXPECT_LE(audio.firstSoundSeconds - video.startSeconds, 0.05) << "leading silence";
        for (const auto& [from, to] : audio.silences)
            ADD_FAILURE() << "silent from " << from << " to " << to << " s";
        ASSERT_FALSE(audio.frequency.empty());
        EXPECT_NEAR(audio.frequency[0], kFrequency, kFrequency / 100 + 5);
    }
}

} // namespace
