// From chosen content to a saved, announced file on the headless desktop: the real view model,
// engine, overlays and picker, driven by real input, with a notification server on the bus.
#include "ForeignWindow.h"
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "control/AreaSelectionOverlay.h"
#include "control/AreaSelectionView.h"
#include "control/LiveBadge.h"
#include "control/RecorderViewModel.h"
#include "control/RecordingOverlayCoordinator.h"
#include "control/RecordingOverlayView.h"
#include "control/SelectionBorderFrame.h"
#include "control/OverlayButton.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewService.h"
#include "engine/SettingsStore.h"
#include "platform/picker/ContentPickerController.h"
#include "platform/picker/ContentPickerWindow.h"
#include "platform/capture/StreamError.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DBusNotifications.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/FakeNotificationServer.h"
#include "platform/desktop/LinuxWorkspace.h"
#include "platform/devices/MicrophoneAccess.h"
#include "support/SoundServerCommand.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>

using namespace ravelt;
using namespace ravelt::test;
using State = RecorderViewModel::RecordingState;

namespace {

constexpr int systemToneFrequency = 1000; // the test desktop's microphone plays 440 Hz
const Rect patternGeometry(100, 120, 640, 360);

// Notes when each notification arrives.
class TimedNotificationServer : public FakeNotificationServer {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit TimedNotificationServer(const QElapsedTimer& clock)
        : m_clock(clock)
    {
    }
    QList<qint64> arrivals;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        arrivals << m_clock.elapsed();
        return FakeNotificationServer::Notify(appName, replacesId, appIcon, summary, body, actions, hints,
                                              expireTimeout);
    }

private:
    const QElapsedTimer& m_clock;
};

// Notes when the view model logs each line.
class TimedLog : public LogSink {
public:
    explicit TimedLog(const QElapsedTimer& clock)
        : m_clock(clock)
    {
    }
    void write(const LogRecord& record) override
    {
        const std::lock_guard<std::mutex> locked(m_mutex);
        if (record.category == QStringLiteral("RecorderViewModel"))
            m_lines.append({m_clock.elapsed(), record.message});
    }
    std::optional<qint64> timeOf(const QString& prefix) const
    {
        const std::lock_guard<std::mutex> locked(m_mutex);
        for (const auto& [time, message] : m_lines)
            if (message.startsWith(prefix))
                return time;
        return std::nullopt;
    }

private:
    const QElapsedTimer& m_clock;
    mutable std::mutex m_mutex;
    QList<std::pair<qint64, QString>> m_lines;
};

// In the X server's pixels, where input lands.
QPoint centreOf(const QWidget* widget)
{
    return Screen::pixelsOfQt(QRectF(widget->mapToGlobal(QPoint()), widget->size())).center();
}

void click(const QPoint& point)
{
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

class RecordingEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tone = new SystemTone(systemToneFrequency); }
    static void TearDownTestSuite() { delete tone; }

    void SetUp() override
    {
        clock.start();
        Logger::setSink(log);
        ASSERT_TRUE(server.isRegistered());
        pattern = std::make_unique<PatternWindowProcess>(patternGeometry);
        ASSERT_TRUE(pattern->isReady());

        // The desktop's own services, as the program makes them.
        RecorderViewModel::Environment environment;
        environment.defaults = &defaults;
        environment.captureServices = CaptureServices::system();
        environment.microphoneAccess = MicrophoneAccess::pulseAudio();
        environment.notifications = std::make_shared<DBusNotifications>();
        environment.workspace = std::make_shared<LinuxWorkspace>();
        viewModel = std::make_unique<RecorderViewModel>(std::move(environment));
        SettingsStore& settings = viewModel->settings();
        settings.setVideoCodec(VideoCodec::h264);
        settings.setFrameRate(FrameRate::fps30);
        settings.setCaptureSystemAudio(true);
        settings.setCaptureMicrophone(true);
        ASSERT_TRUE(QDir().mkpath(folder.filePath("movies")));
        settings.setOutputDirectory(QUrl::fromLocalFile(folder.filePath("movies")));
    }
    void TearDown() override
    {
        viewModel.reset();
        pattern.reset();
        Logger::setSink(Logger::defaultSink());
    }

    RecordingOverlayView* overlay() const
    {
        return qobject_cast<RecordingOverlayView*>(viewModel->recordingOverlay().panel());
    }
    // The overlay is up and its preview shows the content moving.
    void expectLivePreview()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay() && overlay()->isVisible(); }, 10000));
        PreviewService& preview = viewModel->previewService();
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview.isCapturing() && !preview.previewImage().isNull(); }, 10000));
        const QImage first = preview.previewImage();
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview.previewImage() != first; }, 10000));
        EXPECT_TRUE(overlay()->liveBadge()->isVisible());
        EXPECT_FALSE(overlay()->currentPreview().isNull());
    }
    // Starts from the overlay's button, records until the timer shows the seconds, stops.
    void recordFromOverlay(int seconds)
    {
        click(centreOf(overlay()->startButton()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->captureEngine().isCapturing(); }, 10000));
        EXPECT_EQ(viewModel->state(), State::recording);
        EXPECT_FALSE(viewModel->recordingOverlay().panel());
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->recordingDuration() >= seconds; }, (seconds + 10) * 1000));
    }
    QString onlyMovie() const
    {
        const QStringList files = QDir(folder.filePath("movies")).entryList(QDir::Files);
        return files.size() == 1 ? folder.filePath("movies/" + files[0]) : QString();
    }
    void expectMovie(const Size& size, double minimumSeconds)
    {
        const QString path = onlyMovie();
        ASSERT_FALSE(path.isEmpty());
        const RecordedMovie movie = readRecordedMovie(path);
        ASSERT_TRUE(movie.opened);
        ASSERT_EQ(movie.video.size(), 1u);
        const RecordedVideoTrack& video = movie.video[0];
        EXPECT_EQ(video.width, int(size.width));
        EXPECT_EQ(video.height, int(size.height));
        EXPECT_GE(video.endSeconds - video.startSeconds, minimumSeconds);
        EXPECT_GE(video.changedFrameCount, (video.frameCount - 1) * 8 / 10);
        // Both tracks, each with its own tone (the test sound server starts delivering late).
        ASSERT_EQ(movie.audio.size(), 2u);
        EXPECT_GT(movie.audio[0].frameCount, 0);
        EXPECT_GT(movie.audio[1].frameCount, 0);
    }
    // "Recording Saved" arrives on the bus at least 0.1 s after the log line.
    void expectSavedNotification()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notifications().isEmpty(); }, 5000));
        EXPECT_EQ(server.notifications().last().summary, "Recording Saved");
        const std::optional<qint64> logged = log->timeOf("Recording stopped and saved to: ");
        ASSERT_TRUE(logged);
        EXPECT_GE(server.arrivals.last() - *logged, 100);
    }

    static inline SystemTone* tone = nullptr;
    QElapsedTimer clock;
    std::shared_ptr<TimedLog> log = std::make_shared<TimedLog>(clock);
    TimedNotificationServer server{clock};
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath("settings")};
    std::unique_ptr<PatternWindowProcess> pattern;
    std::unique_ptr<RecorderViewModel> viewModel;
};

} // namespace

namespace {

// Where the picture in a frame stops being the backdrop, looking in from each side along the
// middle row and column: the margin left, top, right and bottom, in pixels.
std::array<int, 4> marginsOf(const QImage& frame, QColor backdrop)
{
    auto isBackdrop = [&](int x, int y) { return closeTo(frame.pixelColor(x, y), backdrop, 40); };
    const int midX = frame.width() / 2, midY = frame.height() / 2;
    std::array<int, 4> margins{};
    while (margins[0] < midX && isBackdrop(margins[0], midY))
        ++margins[0];
    while (margins[1] < midY && isBackdrop(midX, margins[1]))
        ++margins[1];
    while (margins[2] < midX && isBackdrop(frame.width() - 1 - margins[2], midY))
        ++margins[2];
    while (margins[3] < midY && isBackdrop(midX, frame.height() - 1 - margins[3]))
        ++margins[3];
    return margins;
}

} // namespace

// The area is drawn in the X server's pixels around the pattern window with a margin of grey
// desktop background, on the second monitor when there is one; the file must show those very pixels, on
// scaled desktops too (drawn in points, recorded in pixels).
TEST_F(RecordingEndToEndTest, DrawnAreaRecordedFromTheOverlay)
{
    const QScreen* screen = QGuiApplication::screens().size() > 1 && QGuiApplication::screens()[1] != QGuiApplication::primaryScreen()
                                ? QGuiApplication::screens()[1]
                                : QGuiApplication::screens()[0];
    const QPointF origin = screen->geometry().topLeft();
    const double ratio = screen->devicePixelRatio();
    constexpr int margin = 16;
    const QRect window = QRect(int(patternGeometry.x()), int(patternGeometry.y()), int(patternGeometry.width()),
                               int(patternGeometry.height()))
                             .translated(origin.toPoint());
    const QRect drawn = window.adjusted(-margin, -margin, margin, margin);
    // The desktop's own background: a window of this process would be left out of the recording.
    const QColor grey(128, 128, 128);
    runTool("xsetroot", {"-solid", grey.name()});
    ASSERT_TRUE(waitForRootPixel(drawn.left(), drawn.top(), grey));
    pattern = std::make_unique<PatternWindowProcess>(Rect(window.x(), window.y(), window.width(), window.height()));
    ASSERT_TRUE(pattern->isReady());

    QCoro::Task<> selecting = viewModel->startAreaSelection();
    AreaSelectionOverlay& areaOverlay = viewModel->areaSelectionOverlay();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !areaOverlay.overlayViews().isEmpty() && areaOverlay.overlayViews().first()->isVisible();
    }));
    // Each step handled before the next, as a hand is slower than the event loop: the press and
    // the last move are then taken to the pixel.
    const QPoint end = drawn.topLeft() + QPoint(drawn.width(), drawn.height());
    xdotool({"mousemove", QString::number(drawn.left()), QString::number(drawn.top()), "mousedown", "1"});
    QTest::qWait(300);
    xdotool({"mousemove", QString::number(drawn.center().x()), QString::number(drawn.center().y()), "mousemove",
             QString::number(end.x()), QString::number(end.y())});
    QTest::qWait(300);
    xdotool({"mouseup", "1"});
    xdotool({"key", "Return"});
    QCoro::waitFor(std::move(selecting));
    ASSERT_TRUE(viewModel->selectedSourceRect());
    ASSERT_TRUE(viewModel->selectedScreen());
    EXPECT_EQ(viewModel->selectedScreen()->name, screen->name());
    // The source rectangle is in the display's points, the drawn pixels over the ratio.
    const Rect source = *viewModel->selectedSourceRect();
    EXPECT_NEAR(source.x(), (drawn.x() - origin.x()) / ratio, 1e-6);
    EXPECT_NEAR(source.y(), (drawn.y() - origin.y()) / ratio, 1e-6);
    EXPECT_NEAR(source.width(), drawn.width() / ratio, 1e-6);
    EXPECT_NEAR(source.height(), drawn.height() / ratio, 1e-6);
    ASSERT_TRUE(viewModel->selectionBorderFrame().panel());

    expectLivePreview();
    recordFromOverlay(3);
    ASSERT_TRUE(viewModel->selectionBorderFrame().panel()) << "the border shows what is recorded";
    QCoro::waitFor(viewModel->stopRecording());
    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_FALSE(viewModel->lastError());

    // Native resolution (the default): the file has the drawn pixels, as the label counted them.
    expectMovie(Size{double(drawn.width()), double(drawn.height())}, 2.5);
    const RecordedMovie movie = readRecordedMovie(onlyMovie());
    ASSERT_EQ(movie.video.size(), 1u);
    const std::array<int, 4> margins = marginsOf(movie.video[0].middleFrame, grey);
    for (const int side : margins)
        EXPECT_NEAR(side, margin, 1) << margins[0] << " " << margins[1] << " " << margins[2] << " " << margins[3];
    expectSavedNotification();
}

TEST_F(RecordingEndToEndTest, WindowChosenInThePicker)
{
    // Nothing chosen yet: the toggle opens the picker.
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    auto* picker = dynamic_cast<ContentPickerController*>(viewModel->captureEngine().picker().get());
    ASSERT_TRUE(picker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->window() && picker->window()->isVisible(); }, 10000));
    auto* windows = picker->window()->findChild<QListWidget*>("windows");
    ASSERT_TRUE(windows);
    picker->window()->findChild<QTabWidget*>()->setCurrentWidget(windows);
    QList<QListWidgetItem*> found;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        found = windows->findItems("ravelt test pattern", Qt::MatchContains);
        return !found.isEmpty();
    }));
    windows->setCurrentItem(found.first());
    picker->window()->findChild<QPushButton*>("share")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->selectedContentFilter() != nullptr; }));
    EXPECT_EQ(viewModel->selectedContentFilter()->style(), ContentFilter::Style::window);

    expectLivePreview();
    recordFromOverlay(3);
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_FALSE(viewModel->lastError());

    expectMovie(patternGeometry.size, 2.5);
    expectSavedNotification();
}

TEST_F(RecordingEndToEndTest, WindowClosedDuringTheRecordingIsSaved)
{
    const std::optional<ShareableWindow> window = pattern->findWindow();
    ASSERT_TRUE(window);
    // As the engine reports a choice in the picker.
    const ContentFilterRef filter = ContentFilter::window(*window);
    viewModel->captureEngine().setContentFilter(filter);
    viewModel->captureEngineDidUpdateContentFilter(filter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay() != nullptr; }));
    recordFromOverlay(2);

    pattern.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->state() == State::idle; }, 15000));
    ASSERT_TRUE(viewModel->lastError());
    EXPECT_EQ(viewModel->lastError()->domain(), StreamError::domain());
    const QString path = onlyMovie();
    ASSERT_FALSE(path.isEmpty());
    const RecordedMovie movie = readRecordedMovie(path);
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_GE(movie.video[0].endSeconds - movie.video[0].startSeconds, 1.5);
    expectSavedNotification();
    // The window cannot be recorded again: nothing stays chosen that Start would try.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewModel->selectedContentFilter(); }, 5000));
    EXPECT_FALSE(viewModel->captureEngine().contentFilter());
    EXPECT_FALSE(overlay());
}

// X gives a closed window's id to windows made later. A recorded window closed while nothing
// runs is no longer chosen once it closes, so that Start is not offered for it and never
// records the window that took its id, also when pressed as it closes.
TEST_F(RecordingEndToEndTest, WindowClosedWhileIdleIsNeverRecordedAsTheWindowThatTakesItsID)
{
    enum class Closing { closed, idTaken, idTakenAsStartIsPressed };
    const std::pair<Closing, const char*> cases[] = {
        {Closing::closed, "closed, no window takes its id"},
        {Closing::idTaken, "another window takes its id"},
        {Closing::idTakenAsStartIsPressed, "Start pressed as another window takes its id"},
    };
    for (const auto& [closing, name] : cases) {
        SCOPED_TRACE(name);
        ForeignWindow window("Closed While Idle", QRect(300, 200, 320, 240), {QByteArray(), Qt::darkGreen});
        window.show();
        const ShareableContent content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
        const auto listed = std::find_if(content.windows.begin(), content.windows.end(),
                                         [&](const ShareableWindow& w) { return w.windowID == window.id(); });
        ASSERT_NE(listed, content.windows.end());
        // As the engine reports a choice in the picker.
        const ContentFilterRef filter = ContentFilter::window(*listed);
        viewModel->captureEngine().setContentFilter(filter);
        viewModel->captureEngineDidUpdateContentFilter(filter);
        QCoro::waitFor(viewModel->startRecording());
        ASSERT_EQ(viewModel->state(), State::recording);
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->recordingDuration() >= 1; }, 15000));
        QCoro::waitFor(viewModel->stopRecording());
        ASSERT_FALSE(onlyMovie().isEmpty());
        ASSERT_TRUE(QFile::remove(onlyMovie()));
        ASSERT_EQ(viewModel->selectedContentFilter(), filter) << "a window stays chosen after its recording";

        if (closing == Closing::closed) {
            window.close();
        } else {
            window.reopenAs("Took Its ID", Qt::red);
        }
        if (closing != Closing::idTakenAsStartIsPressed) {
            if (closing == Closing::idTaken)
                window.show();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !viewModel->selectedContentFilter(); }, 5000));
            EXPECT_FALSE(overlay());
        }
        QCoro::waitFor(viewModel->startRecording());
        EXPECT_EQ(viewModel->state(), State::idle);
        EXPECT_TRUE(QDir(folder.filePath("movies")).entryList(QDir::Files).isEmpty()) << "nothing was recorded";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !viewModel->selectedContentFilter(); }, 5000));
        EXPECT_FALSE(viewModel->captureEngine().contentFilter());
    }
}

// "Native Resolution" on a scaled desktop: on, a display or a window records at its pixels;
// off, at its size in points (the fraction dropped). On an unscaled desktop both are the same.
TEST_F(RecordingEndToEndTest, NativeResolutionRecordsPixelsOrPoints)
{
    ShareableContent content;
    const std::optional<ShareableWindow> window = pattern->findWindow(&content);
    ASSERT_TRUE(window);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen->devicePixelRatio();
    const QSize screenPixels = screen->geometry().size() * ratio;
    std::optional<ShareableDisplay> display;
    for (const ShareableDisplay& candidate : content.displays)
        if (candidate.name == screen->name())
            display = candidate;
    ASSERT_TRUE(display);
    const auto inPoints = [&](double pixels) { return std::floor(pixels / ratio + 1e-6); };

    struct Case {
        const char* name;
        ContentFilterRef filter;
        bool native;
        Size size;
    };
    const Case cases[] = {
        {"display, native", ContentFilter::display(*display), true,
         {double(screenPixels.width()), double(screenPixels.height())}},
        {"display, points", ContentFilter::display(*display), false,
         {inPoints(screenPixels.width()), inPoints(screenPixels.height())}},
        {"window, native", ContentFilter::window(*window, *display), true, patternGeometry.size},
        {"window, points", ContentFilter::window(*window, *display), false,
         {inPoints(patternGeometry.width()), inPoints(patternGeometry.height())}},
    };
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewModel->settings().setCaptureNativeResolution(c.native);
        viewModel->captureEngine().setContentFilter(c.filter);
        viewModel->captureEngineDidUpdateContentFilter(c.filter);
        QCoro::waitFor(viewModel->startRecording());
        ASSERT_EQ(viewModel->state(), State::recording);
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->recordingDuration() >= 1; }, 15000));
        QCoro::waitFor(viewModel->stopRecording());
        ASSERT_EQ(viewModel->state(), State::idle);
        EXPECT_FALSE(viewModel->lastError());

        const QString path = onlyMovie();
        ASSERT_FALSE(path.isEmpty());
        const RecordedMovie movie = readRecordedMovie(path);
        ASSERT_TRUE(movie.opened);
        ASSERT_EQ(movie.video.size(), 1u);
        EXPECT_EQ(movie.video[0].width, int(c.size.width));
        EXPECT_EQ(movie.video[0].height, int(c.size.height));
        EXPECT_GT(movie.video[0].changedFrameCount, 0);
        ASSERT_TRUE(QFile::remove(path));
        // Told before the next one, so that no notification is still on its way at the end.
        ++saved;
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.notifications().size() == saved; }, 5000));
    }
}

// Stop pressed while the start waits for every sound source to deliver (the microphone is
// suspended, so it never does) ends the start at once: no file, and nothing more told than for
// a stop before the start.
TEST_F(RecordingEndToEndTest, StopWhileTheStartWaitsForTheSoundEndsItAtOnce)
{
    const QString microphone = QStringLiteral("ravelt_microphone");
    pactl({QStringLiteral("suspend-source"), microphone, QStringLiteral("1")});
    const auto resumed = qScopeGuard([&] { pactl({QStringLiteral("suspend-source"), microphone, QStringLiteral("0")}); });
    const std::optional<ShareableWindow> window = pattern->findWindow();
    ASSERT_TRUE(window);
    const ContentFilterRef filter = ContentFilter::window(*window);
    viewModel->captureEngine().setContentFilter(filter);
    viewModel->captureEngineDidUpdateContentFilter(filter);

    QCoro::Task<> starting = viewModel->startRecording();
    // The stream opens its sound sources as soon as it is made, then waits up to 3 s for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->captureEngine().stream() != nullptr; }, 10000));
    QTest::qWait(1000);
    ASSERT_FALSE(viewModel->captureEngine().isCapturing()) << "the start waits for the microphone";
    QElapsedTimer stop;
    stop.start();
    QCoro::waitFor(viewModel->stopRecording());
    const qint64 stopMilliseconds = stop.elapsed();
    QCoro::waitFor(std::move(starting));
    std::cout << "Stop during the wait for the sound: " << stopMilliseconds << " ms" << std::endl;
    EXPECT_LT(stopMilliseconds, 1000);

    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_FALSE(viewModel->captureEngine().isCapturing());
    EXPECT_FALSE(viewModel->lastError());
    EXPECT_TRUE(QDir(folder.filePath("movies")).entryList(QDir::Files).isEmpty());
    QTest::qWait(500);
    EXPECT_TRUE(server.notifications().isEmpty());
}

#include "RecordingEndToEndTest.moc"
