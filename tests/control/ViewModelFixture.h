#pragma once

// The recorder view model over the real engine and writer, with fakes below the engine: a
// capture stream that delivers what the test gives it, notifications that are only kept, an
// area "drawn" by the test and a clock the test moves.
#include "control/RecorderViewModel.h"
#include "control/RecordingOverlayCoordinator.h"
#include "control/SelectionBorderFrame.h"
#include "engine/AssetWriter.h"
#include "engine/PreviewService.h"
#include "engine/SettingsStore.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakeMicrophoneAccess.h"
#include "fakes/FakeNotifications.h"
#include "fakes/FakeWorkspace.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/core/UserDefaults.h"
#include "SyntheticMedia.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace ravelt::test {

const ShareableDisplay testDisplay{7, Rect(0, 0, 64, 48), 1, QStringLiteral("screen")};
const QString kSavedTitle = QStringLiteral("Recording Saved");
const QString kFailedTitle = QStringLiteral("Recording Failed");

// A stream whose start waits until the test opens the gate, like a slow capture start.
class GatedStreamFactory : public CaptureStreamFactory {
public:
    class Stream : public FakeCaptureStream {
    public:
        Stream(ContentFilterRef filter, StreamConfiguration configuration, StreamDelegate* delegate, QTimer& gate)
            : FakeCaptureStream(std::move(filter), std::move(configuration), delegate)
            , m_gate(gate)
        {
        }
        QCoro::Task<> startCapture() override
        {
            waiting = true;
            co_await qCoro(&m_gate, &QTimer::timeout);
            waiting = false;
            co_await FakeCaptureStream::startCapture();
        }

        bool waiting = false;

    private:
        QTimer& m_gate;
    };

    std::shared_ptr<CaptureStream> makeStream(ContentFilterRef filter, const StreamConfiguration& configuration,
                                              StreamDelegate* delegate) override
    {
        last = std::make_shared<Stream>(std::move(filter), configuration, delegate, gate);
        return last;
    }

    QTimer gate;
    std::shared_ptr<Stream> last;
};

struct ViewModelFixture : ::testing::Test {
    void SetUp() override
    {
        Logger::setSink(log);
        gatedFactory->gate.setSingleShot(true);
        capture.shareableContent->content.displays = {testDisplay};
        makeViewModel(capture.services());
    }
    void TearDown() override
    {
        viewModel.reset();
        Logger::setSink(Logger::defaultSink());
    }

    // A new view model whose capture starts wait for the gate of gatedFactory.
    void makeViewModelWithGatedStarts()
    {
        CaptureServices services = capture.services();
        services.streamFactory = gatedFactory;
        TearDown();
        Logger::setSink(log);
        makeViewModel(services);
    }
    // areaDrawnByTest false: the area is drawn on the real selection panels.
    void makeViewModel(CaptureServices services, bool areaDrawnByTest = true)
    {
        viewModel = std::make_unique<RecorderViewModel>(makeEnvironment(std::move(services), areaDrawnByTest));
        useTestSettings(*viewModel);
    }
    // The fakes of this fixture, for a view model made elsewhere.
    RecorderViewModel::Environment makeEnvironment(CaptureServices services, bool areaDrawnByTest = true)
    {
        RecorderViewModel::Environment environment;
        environment.defaults = &defaults;
        environment.captureServices = std::move(services);
        environment.microphoneAccess = microphone;
        environment.notifications = notifications;
        environment.workspace = workspace;
        if (areaDrawnByTest)
            environment.presentAreaSelection = [this]() -> QCoro::Task<std::optional<AreaSelectionResult>> {
                ++areaPresentations;
                co_return nextArea;
            };
        environment.clock = [this] { return now; };
        return environment;
    }
    void useTestSettings(RecorderViewModel& model)
    {
        SettingsStore& settings = model.settings();
        settings.setVideoCodec(VideoCodec::h264);
        settings.setCaptureSystemAudio(false);
        settings.setCaptureMicrophone(false);
        ASSERT_TRUE(QDir().mkpath(outputFolder()));
        settings.setOutputDirectory(QUrl::fromLocalFile(outputFolder()));
    }

    QString outputFolder() const { return folder.filePath(QStringLiteral("movies")); }
    QStringList movies() const { return QDir(outputFolder()).entryList(QDir::Files); }
    FakeCaptureStream* stream() const { return capture.streamFactory->lastStream().get(); }
    // The area the border is drawn around, while one is shown.
    std::optional<Rect> border() const
    {
        const QWidget* panel = viewModel->selectionBorderFrame().panel();
        if (!panel || !panel->isVisible())
            return std::nullopt;
        const double e = SelectionBorderFrame::expansion;
        return Screen::fromQt(QRectF(panel->geometry()).adjusted(e, e, -e, -e));
    }
    QWidget* overlay() const { return viewModel->recordingOverlay().panel(); }

    // Content chosen in the picker, as the engine reports it.
    ContentFilterRef choosePickerContent()
    {
        const ContentFilterRef filter = ContentFilter::display(testDisplay);
        capture.picker->choose(filter);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewModel->selectedContentFilter() == filter; }));
        return filter;
    }
    AreaSelectionResult areaOnTestDisplay(const Rect& rect) const
    {
        return {rect, Screen{Rect(0, 0, 64, 48), 1, testDisplay.displayID, QStringLiteral("screen")}};
    }
    void start() { QCoro::waitFor(viewModel->startRecording()); }
    void stop() { QCoro::waitFor(viewModel->stopRecording()); }
    // Complete frames with times that keep growing across recordings. The writer drops a frame
    // that arrives while its encoder is busy, so each is offered anew until it is taken.
    void deliverFrames(int count) { deliverFrames(*viewModel, count); }
    void deliverFrames(RecorderViewModel& model, int count)
    {
        AssetWriter& writer = model.assetWriter();
        const auto written = [&] {
            const std::lock_guard<std::mutex> locked(writer.lock);
            return writer.frameCount();
        };
        const int64_t target = written() + count;
        for (int offers = 0; written() < target; ++offers, ++frameIndex) {
            ASSERT_LT(offers, 100 * count);
            const int64_t before = written();
            stream()->emitSampleBuffer(StreamOutputType::screen, video.frame(frameIndex, frameIndex / 30.0, 30));
            QTest::qWaitFor([&] { return written() > before; }, 200);
        }
    }
    QStringList titles() const
    {
        QStringList result;
        for (const NotificationRequest& request : notifications->added)
            result << request.title;
        return result;
    }
    bool waitForTitles(const QStringList& expected)
    {
        return QTest::qWaitFor([&] { return titles() == expected; }, 5000);
    }
    QStringList lines() const { return log->messages(QStringLiteral("RecorderViewModel")); }
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("settings"))};
    FakeCaptureServices capture;
    // Serves in place of the fake factory where a test needs a start that waits.
    std::shared_ptr<GatedStreamFactory> gatedFactory = std::make_shared<GatedStreamFactory>();
    std::shared_ptr<FakeMicrophoneAccess> microphone = std::make_shared<FakeMicrophoneAccess>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::optional<AreaSelectionResult> nextArea;
    int areaPresentations = 0;
    RecorderViewModel::Clock::time_point now = RecorderViewModel::Clock::time_point(std::chrono::hours(1000));
    SyntheticVideo video{PixelFormat::BGRA, 64, 48};
    int frameIndex = 0;
    std::unique_ptr<RecorderViewModel> viewModel;
};


} // namespace ravelt::test
