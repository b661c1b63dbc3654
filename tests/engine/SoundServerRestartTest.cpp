// A recording with system audio and the microphone goes on when the sound server is killed in
// the middle of it and started again: the picture runs on, the sound tracks carry silence while
// the server is gone and sound again once it is back.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/CaptureEngineDelegate.h"
#include "engine/SettingsStore.h"
#include "platform/core/Logger.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

using namespace ravelt;
using namespace ravelt::test;

namespace {

struct StopEvents : CaptureEngineDelegate {
    QList<std::optional<Error>> stops;
    void captureEngineDidUpdateContentFilter(const ContentFilterRef&) override {}
    void captureEngineDidCancelPicker() override {}
    void captureEngineDidStop(const std::optional<Error>& error) override { stops << error; }
    void captureEnginePresenterOverlayDidChange(bool) override {}
};

// Keeps what the sound capture logs.
class SoundLog : public LogSink {
public:
    void write(const LogRecord& record) override
    {
        if (record.category != QStringLiteral("PulseAudioCapture"))
            return;
        std::lock_guard guard(m_mutex);
        m_records.push_back(record);
    }
    int count(LogLevel level, const QString& text) const
    {
        std::lock_guard guard(m_mutex);
        return int(std::count_if(m_records.begin(), m_records.end(), [&](const LogRecord& r) {
            return r.level == level && r.message.contains(text);
        }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

bool serverAnswers()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished() && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

double secondsSince(const MediaTime& start)
{
    return (MediaTime::now() - start).seconds();
}

} // namespace

TEST(SoundServerRestartTest, TheRecordingGoesOnWithSilenceWhileTheServerIsGone)
{
    const QString pidFile = qEnvironmentVariable("RAVELT_PULSE_PID_FILE");
    if (pidFile.isEmpty())
        GTEST_SKIP() << "the desktop does not say how to reach its sound server";
    PatternWindowProcess pattern(Rect(100, 120, 320, 180));
    ASSERT_TRUE(pattern.isReady());
    ASSERT_TRUE(pattern.startClicks());
    ShareableContent content;
    ASSERT_TRUE(waitUntil([&] { return pattern.findWindow(&content).has_value(); }));
    const ShareableDisplay display = content.displays.first();

    SoundRecordingSettings sound;
    const QTemporaryDir& folder = sound.folder;
    SettingsStore& settings = sound.store;

    auto log = std::make_shared<SoundLog>();
    Logger::setSink(log);
    CaptureEngine engine;
    auto events = std::make_shared<StopEvents>();
    engine.setDelegate(events);
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(ContentFilter::display(display));
    const QString path = folder.filePath(QStringLiteral("restart.mov"));
    const int width = int(display.frame.width()) / 4;
    const int height = int(display.frame.height()) / 4;
    writer->setUp(QUrl::fromLocalFile(path), settings, width, height);
    QCoro::waitFor(writer->startWriting());
    QCoro::waitFor(engine.startCapture(settings, std::nullopt, width, height));
    ASSERT_TRUE(engine.isCapturing());
    ASSERT_TRUE(waitUntil([&] { return counter->systemAudioFrames() >= 2 * 48000; }));
    MediaTime sessionStart;
    {
        std::lock_guard guard(writer->lock);
        sessionStart = writer->sessionStartTime();
    }

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    const double killedAt = secondsSince(sessionStart);
    ASSERT_TRUE(waitUntil([] { return !serverAnswers(); }));
    ASSERT_TRUE(waitUntil([] { return serverAnswers(); }));
    const double backAt = secondsSince(sessionStart);
    // The sound server's sink holds back the pattern's first second or two after it starts.
    ASSERT_TRUE(waitUntil([&] { return secondsSince(sessionStart) > backAt + 4; }));
    QCoro::waitFor(engine.stopCapture());
    const double stoppedAt = secondsSince(sessionStart);
    ASSERT_EQ(QCoro::waitFor(writer->finishWriting()).toLocalFile(), path);
    Logger::setSink(Logger::defaultSink());

    EXPECT_TRUE(events->stops.isEmpty());
    EXPECT_EQ(log.get()->count(LogLevel::Error, QStringLiteral("was lost")), 2) << "once for each sound source";
    EXPECT_EQ(log.get()->count(LogLevel::Info, QStringLiteral("records again")), 2);

    const RecordedMovie movie = readRecordedMovie(path);
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.video.size(), 1u);
    const RecordedVideoTrack& video = movie.video[0];
    // The picture runs from the start to the stop.
    EXPECT_LT(video.startSeconds, 0.1);
    EXPECT_GT(video.endSeconds, stoppedAt - 0.5);
    EXPECT_LT(video.longestFrameInterval, 0.5);

    ASSERT_EQ(movie.audio.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "system audio" : "microphone");
        const RecordedAudioTrack& audio = movie.audio[i];
        // What the server had not handed over when it died, or at the stop, is not in the file:
        // up to 10 ms of the sink's monitor, up to two seconds of the test desktop's sine, which
        // comes in bursts.
        const double heldBack = i == 0 ? 0.3 : 2.1;
        // Silence from the kill until the server is back, and sound after it to the end.
        const auto outage = std::find_if(audio.silences.begin(), audio.silences.end(), [&](const auto& silence) {
            return silence.first < killedAt + 0.2 && silence.second > killedAt + 0.3;
        });
        ASSERT_NE(outage, audio.silences.end());
        EXPECT_GT(outage->first, killedAt - heldBack);
        EXPECT_LT(outage->second, stoppedAt - 1);
        EXPECT_GT(audio.endSeconds, stoppedAt - heldBack - 0.5);
        for (const auto& silence : audio.silences)
            EXPECT_TRUE(silence.second < killedAt || silence.first < backAt + 3)
                << "silent from " << silence.first << " to " << silence.second << " s";
    }
    const auto& clicks = movie.audio[0].clickSeconds;
    EXPECT_TRUE(std::any_of(clicks.begin(), clicks.end(), [&](double click) { return click > backAt; }));
}
