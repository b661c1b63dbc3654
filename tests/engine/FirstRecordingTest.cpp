// Records real screen content with real sound into real files and reads them back: the
// capture engine over the X11/PulseAudio capture layer, feeding the movie writer.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "platform/core/AppInfo.h"
#include "platform/core/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ravelt;
using namespace ravelt::test;

namespace {

constexpr int systemToneFrequency = 1000; // the pattern's; the test desktop's microphone plays 440 Hz
const Rect patternGeometry(100, 120, 640, 360);
const Rect ownWindowGeometry(1300, 700, 300, 200);
const QColor ownWindowColour(255, 0, 255);

enum class Source { display, area, window };

struct RecordingCase {
    const char* name;
    VideoCodec codec;
    ContainerFormat container;
    AudioCodec audioCodec;
    Source source;
    bool showOwnWindows;
    // The output size as a fraction of the captured size.
    double scale = 1;
};

const RecordingCase recordingCases[] = {
    {"DisplayMovH264Aac", VideoCodec::h264, ContainerFormat::mov, AudioCodec::aac, Source::display, false},
    {"DisplayMovHevcPcmWithOwnWindows", VideoCodec::hevc, ContainerFormat::mov, AudioCodec::pcm, Source::display, true, 0.5},
    {"DisplayMp4H264Aac", VideoCodec::h264, ContainerFormat::mp4, AudioCodec::aac, Source::display, false},
    {"AreaMovH264Aac", VideoCodec::h264, ContainerFormat::mov, AudioCodec::aac, Source::area, false},
    {"WindowMovH264Aac", VideoCodec::h264, ContainerFormat::mov, AudioCodec::aac, Source::window, false},
};

void PrintTo(const RecordingCase& c, std::ostream* out)
{
    *out << c.name;
}

bool looksLike(const QColor& colour, const QColor& expected)
{
    return std::abs(colour.red() - expected.red()) < 40 && std::abs(colour.green() - expected.green()) < 40
           && std::abs(colour.blue() - expected.blue()) < 40;
}

class FirstRecordingTest : public ::testing::TestWithParam<RecordingCase> {
protected:
    static void SetUpTestSuite()
    {
        pattern = new PatternWindowProcess(patternGeometry);
        ownWindow = new QWidget;
        ownWindow->setWindowFlags(Qt::FramelessWindowHint);
        ownWindow->setWindowTitle(QStringLiteral("ravelt own test window"));
        QPalette palette;
        palette.setColor(QPalette::Window, ownWindowColour);
        ownWindow->setPalette(palette);
        ownWindow->setAutoFillBackground(true);
        ownWindow->setGeometry(int(ownWindowGeometry.x()), int(ownWindowGeometry.y()), int(ownWindowGeometry.width()),
                               int(ownWindowGeometry.height()));
        ownWindow->show();
    }
    static void TearDownTestSuite()
    {
        delete ownWindow;
        delete pattern;
    }

    void TearDown() override { pattern->stopClicks(); }

    static inline PatternWindowProcess* pattern = nullptr;
    static inline QWidget* ownWindow = nullptr;
};

TEST_P(FirstRecordingTest, RecordsMovingContentWithBothAudioTracks)
{
    const RecordingCase& c = GetParam();
    ASSERT_TRUE(pattern->isReady());

    // ravelt's own window must be listed as ravelt's before the recording starts.
    ShareableContent content;
    std::optional<ShareableWindow> patternWindow;
    ASSERT_TRUE(waitUntil([&] {
        patternWindow = pattern->findWindow(&content);
        for (const ShareableWindow& w : content.windows) {
            if (w.title == QStringLiteral("ravelt own test window") && w.isOnScreen && w.owningApplication
                && w.owningApplication->bundleIdentifier == AppInfo::bundleIdentifier())
                return patternWindow.has_value();
        }
        return false;
    }));
    ASSERT_FALSE(content.displays.isEmpty());
    const ShareableDisplay display = content.displays.first();

    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings")));
    SettingsStore settings(defaults);
    settings.setContainerFormat(c.container);
    settings.setVideoCodec(c.codec);
    settings.setAudioCodec(c.audioCodec);
    settings.setFrameRate(FrameRate::fps30);
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);
    settings.setShowQuillenframer(c.showOwnWindows);

    ContentFilterRef filter;
    std::optional<Rect> sourceRect;
    Size size;
    switch (c.source) {
    case Source::display:
        filter = ContentFilter::display(display);
        size = {display.frame.width() * c.scale, display.frame.height() * c.scale};
        break;
    case Source::area:
        filter = ContentFilter::display(display);
        sourceRect = patternGeometry;
        size = patternGeometry.size;
        break;
    case Source::window:
        filter = ContentFilter::window(*patternWindow, display);
        size = patternWindow->frame.size;
        break;
    }

    CaptureEngine engine;
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(filter);

    const QString path = folder.filePath(QStringLiteral("recording.") + rawValue(c.container));
    writer->setUp(QUrl::fromLocalFile(path), settings, size.width, size.height);
    QCoro::waitFor(writer->startWriting());
    QCoro::waitFor(engine.startCapture(settings, sourceRect, size.width, size.height));
    ASSERT_TRUE(engine.isCapturing());

    // The sink plays nothing when the recording starts: its monitor starts late, once the
    // pattern's clicks play into it. Then three seconds and a half of sound, counted in samples.
    ASSERT_TRUE(pattern->startClicks());
    const MediaTime clicksSteady = MediaTime::now();
    const int64_t soundAtSteady = counter->systemAudioFrames();
    ASSERT_TRUE(waitUntil([&] {
        return counter->systemAudioFrames() >= soundAtSteady + 3.5 * 48000 && counter->microphoneFrames() >= 3.5 * 48000;
    }));
    double steadySeconds = 0;
    {
        std::lock_guard guard(writer->lock);
        steadySeconds = (clicksSteady - writer->sessionStartTime()).seconds();
    }
    QCoro::waitFor(engine.stopCapture());
    EXPECT_EQ(QCoro::waitFor(writer->finishWriting()).toLocalFile(), path);

    const RecordedMovie movie = readRecordedMovie(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.majorBrand, c.container == ContainerFormat::mp4 ? "isom" : "qt  ");

    ASSERT_EQ(movie.video.size(), 1u);
    const RecordedVideoTrack& video = movie.video[0];
    EXPECT_EQ(video.codecName, c.codec == VideoCodec::h264 ? "h264" : "hevc");
    EXPECT_EQ(video.width, int(size.width));
    EXPECT_EQ(video.height, int(size.height));
    EXPECT_GE(video.endSeconds - video.startSeconds, 3);
    // Content that moves in every frame, captured at 30 frames a second and never faster. The
    // file holds the frames the stream delivered, less those the encoder could not take in
    // time on a busy machine; how fast that is, is for the benchmarks to say. When a busy
    // machine stalls the pattern, the writer holds the still picture once a second and once
    // more at the end.
    EXPECT_GT(video.frameCount, 1);
    EXPECT_LE(video.frameCount, counter->completeVideoFrames() + int(video.endSeconds - video.startSeconds) + 1);
    EXPECT_GE(video.shortestFrameInterval, 0.9 / 30);
    // Only the frames of a flash, a sixth of a second each, may repeat the one before.
    EXPECT_GE(video.changedFrameCount, (video.frameCount - 1 - 5 * int(video.flashSeconds.size())) * 9 / 10);

    ASSERT_EQ(movie.audio.size(), 2u);
    const double frequencies[] = {systemToneFrequency, 440};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "system audio" : "microphone");
        const RecordedAudioTrack& audio = movie.audio[i];
        EXPECT_EQ(audio.codecName, c.audioCodec == AudioCodec::aac ? "aac" : "pcm_s16le");
        EXPECT_EQ(audio.sampleRate, 48000);
        ASSERT_EQ(audio.channels, 2);
        EXPECT_GE(audio.frameCount, int64_t(2.5 * 48000));
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(audio.frequency[size_t(channel)], frequencies[i], frequencies[i] * 0.03);
            EXPECT_GT(audio.level[size_t(channel)], 0.05);
        }
        EXPECT_NEAR(audio.startSeconds, video.startSeconds, 0.1);
    }

    // The clicks the sink played in time lie within a frame period of their flashes. The
    // median, so that a flash the pattern drew late on a busy machine does not count.
    std::vector<double> offsets;
    std::string all;
    for (const SoundOffset& click : soundToPictureOffsets(video, movie.audio[0])) {
        if (click.clickSeconds < steadySeconds - 0.5)
            continue;
        offsets.push_back(click.offset);
        all += " " + std::to_string(click.offset);
    }
    ASSERT_GE(offsets.size(), 2u);
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LT(std::fabs(offsets[offsets.size() / 2]), 1.0 / 30) << "sound after picture by (s):" << all;

    const QImage& frame = video.middleFrame;
    ASSERT_FALSE(frame.isNull());
    if (c.source != Source::display) {
        // The pattern window fills the picture to its edges: the area and the window are
        // captured where they are, without the black desktop around them.
        for (const QPoint corner : {QPoint(2, 2), QPoint(frame.width() - 3, 2), QPoint(2, frame.height() - 3),
                                    QPoint(frame.width() - 3, frame.height() - 3)})
            EXPECT_GT(frame.pixelColor(corner).value(), 60) << corner.x() << "," << corner.y();
    } else {
        const double scale = frame.width() / display.frame.width();
        const QPoint ownCentre(int(ownWindowGeometry.midX() * scale), int(ownWindowGeometry.midY() * scale));
        EXPECT_EQ(looksLike(frame.pixelColor(ownCentre), ownWindowColour), c.showOwnWindows);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, FirstRecordingTest, ::testing::ValuesIn(recordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
