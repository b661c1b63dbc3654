// The recorder view model's lifecycle, content selection and engine callbacks.
#include "FaultyDisk.h"
#include "ViewModelFixture.h"
#include "control/AreaSelectionOverlay.h"
#include "engine/AssetWriterError.h"
#include "engine/CameraSession.h"
#include "engine/CaptureEngine.h"
#include "engine/CaptureError.h"
#include "MovieFileProbe.h"
#include "fakes/SimulatedCameras.h"
#include "platform/capture/StreamError.h"
#include "platform/core/MainThread.h"
#include "support/StoppableMount.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace ravelt;
using namespace ravelt::test;
using State = RecorderViewModel::RecordingState;

using RecorderViewModelTest = ViewModelFixture;

TEST_F(RecorderViewModelTest, RecordsChosenContentIntoANewFileAndAnnouncesIt)
{
    // Keeps the chosen filter so the test can check that a stop leaves the same content selected.
    const ContentFilterRef filter = choosePickerContent();
    ASSERT_TRUE(overlay());
    QSignalSpy errors(viewModel.get(), &RecorderViewModel::lastErrorChanged);

    start();
    EXPECT_EQ(viewModel->state(), State::recording);
    EXPECT_EQ(errors.count(), 1) << "a start clears lastError, which notifies even over none";
    EXPECT_FALSE(overlay());
    EXPECT_EQ(viewModel->videoSize(), (Size{64, 48}));
    ASSERT_TRUE(stream() && stream()->isRunning());
    // No sourceRect means the whole content is captured; only a drawn area sets one, as the
    // area-selection test shows.
    EXPECT_FALSE(stream()->configuration().sourceRect.has_value());
    EXPECT_FALSE(border()) << "content from the picker has no border";

    // The elapsed time is read from the monotonic clock at each tick.
    now += std::chrono::seconds(65);
    // The duration changes only on a timer tick, so the test waits up to 3 s for a tick to read
    // the advanced clock; 65 s formats as "01:05".
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->recordingDuration() == 65; }, 3000));
    EXPECT_EQ(viewModel->formattedDuration(), "01:05");

    // Frames are needed: a recording stopped without any fails with noFramesWritten, as the
    // failed-stop test shows.
    deliverFrames(5);
    stop();
    EXPECT_EQ(viewModel->state(), State::idle);
    // A successful stop resets the duration to 0; a failed stop keeps it shown.
    EXPECT_EQ(viewModel->recordingDuration(), 0);
    EXPECT_FALSE(viewModel->lastError());
    EXPECT_EQ(viewModel->selectedContentFilter(), filter) << "the same content can be recorded again";
    ASSERT_EQ(movies().size(), 1);
    EXPECT_TRUE(movies()[0].startsWith("ravelt_"));
    ASSERT_TRUE(waitForTitles({kSavedTitle}));
    EXPECT_TRUE(lines().contains("Recording stopped and saved to: " + movies()[0]));

    // Started again within the same second, the next recording gets a file of its own.
    start();
    deliverFrames(3);
    stop();
    EXPECT_EQ(movies().size(), 2);
}

TEST_F(RecorderViewModelTest, RefusedOperationsChangeNothing)
{
    const QString refusal = QStringLiteral("Cannot start recording: no content selected or already recording");
    QSignalSpy states(viewModel.get(), &RecorderViewModel::stateChanged);
    QSignalSpy errors(viewModel.get(), &RecorderViewModel::lastErrorChanged);

    // With nothing chosen, a start logs the refusal and a stop while idle logs nothing; neither
    // emits a state or lastError change.
    start();
    stop();
    EXPECT_EQ(lines(), QStringList{refusal}) << "a stop while idle logs nothing";
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(errors.count(), 0);

    choosePickerContent();
    start();
    log->clear();
    // A second start while recording gets the same refusal and leaves the running recording in
    // place.
    start();
    EXPECT_EQ(lines(), QStringList{refusal});
    EXPECT_EQ(viewModel->state(), State::recording);
}

TEST_F(RecorderViewModelTest, FailedStartLeavesNoFileKeepsTheSelectionAndTellsTheUser)
{
    struct Case {
        const char* name;
        // Runs after the picker content is chosen and just before the start, with access to both
        // the fixture and the disk.
        std::function<void(RecorderViewModelTest&, FaultyDisk&)> arrange;
        QString domain;
        long code;
    };
    const Case cases[] = {
        {"capture start fails",
         [](RecorderViewModelTest& t, FaultyDisk&) {
             t.capture.streamFactory->startError = StreamError::make(StreamErrorCode::failedToStart);
         },
         StreamError::domain(), long(StreamErrorCode::failedToStart)},
        {"no screen permission", [](RecorderViewModelTest& t, FaultyDisk&) { t.capture.access->granted = false; },
         CaptureError::errorDomain(), CaptureError::screenRecordingPermissionDenied},
        {"writer cannot be set up",
         [](RecorderViewModelTest& t, FaultyDisk&) {
             // A drawn area of zero width and height replaces the picker choice, and the writer
             // then cannot be created for it.
             t.nextArea = t.areaOnTestDisplay(Rect(10, 10, 0, 0));
             QCoro::waitFor(t.viewModel->startAreaSelection());
         },
         AssetWriterError::errorDomain(), long(AssetWriterError::Code::failedToCreateWriter)},
        // Away from the main thread, after the file was created.
        {"writer cannot start",
         [](RecorderViewModelTest&, FaultyDisk& disk) {
             // Counted from the syncs already made, only the next folder sync fails with EIO, so
             // earlier setup and earlier cases are untouched.
             disk.failCall(FaultyDisk::Call::FolderSync, disk.calls(FaultyDisk::Call::FolderSync) + 1, EIO);
         },
         AssetWriterError::errorDomain(), long(AssetWriterError::Code::failedToStartWriting)},
    };
    // The writers' files use it until the view model, and with it the writer, is gone.
    FaultyDisk disk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is torn down and rebuilt with fresh capture fakes for each case, so a start
        // error, denied access or drawn area from the previous case does not carry over; the log
        // and notifications are cleared explicitly.
        TearDown();
        log->clear();
        notifications->added.clear();
        capture = FakeCaptureServices();
        SetUp();
        SimulatedCameras cameras;
        cameras.plug("/dev/video0", "/dev/v4l/by-id/usb-Test_Cam-video-index0");
        // A plugged camera and the presenter overlay mean a start would open a camera session; a
        // failed start has to leave none.
        viewModel->settings().setPresenterOverlayEnabled(true);

        choosePickerContent();
        c.arrange(*this, disk);
        // Read after arrange, because the area case replaces the picker selection.
        const ContentFilterRef selection = viewModel->selectedContentFilter();
        start();

        EXPECT_EQ(viewModel->state(), State::idle);
        ASSERT_TRUE(viewModel->lastError());
        EXPECT_EQ(viewModel->lastError()->domain(), c.domain);
        EXPECT_EQ(viewModel->lastError()->code(), c.code);
        EXPECT_TRUE(movies().isEmpty()) << movies().join(", ").toStdString();
        EXPECT_FALSE(viewModel->cameraSession().hasSession());
        EXPECT_FALSE(border());
        EXPECT_EQ(viewModel->selectedContentFilter(), selection);
        EXPECT_TRUE(lines().contains("Failed to start recording: " + viewModel->lastError()->localizedDescription()));
        EXPECT_TRUE(waitForTitles({kFailedTitle}));
    }
    // Destroyed before the disk goes out of scope, as the comment above the disk requires.
    viewModel.reset();
}

TEST_F(RecorderViewModelTest, FailedStopCancelsTheFileStopsTheCameraAndTellsTheUser)
{
    SimulatedCameras cameras;
    cameras.plug("/dev/video0", "/dev/v4l/by-id/usb-Test_Cam-video-index0");
    viewModel->settings().setPresenterOverlayEnabled(true);
    choosePickerContent();
    // Set before the start, so only stopping the capture reports the lost connection.
    capture.streamFactory->stopError = StreamError::make(StreamErrorCode::connectionLost);
    start();
    EXPECT_TRUE(viewModel->cameraSession().hasSession());
    now += std::chrono::seconds(3);
    // Waiting for 3 s on the duration shows the timer ran, so the check after the failure shows it
    // is kept, not just never set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->recordingDuration() == 3; }, 3000));
    deliverFrames(3);

    stop();
    EXPECT_EQ(viewModel->state(), State::idle);
    ASSERT_TRUE(viewModel->lastError());
    EXPECT_TRUE(StreamError::is(*viewModel->lastError(), StreamErrorCode::connectionLost));
    EXPECT_FALSE(viewModel->cameraSession().hasSession());
    EXPECT_EQ(viewModel->recordingDuration(), 3) << "the failed recording's length stays shown";
    EXPECT_TRUE(movies().isEmpty());
    EXPECT_EQ(viewModel->lastError()->localizedDescription(),
              StreamError::make(StreamErrorCode::connectionLost).localizedDescription())
        << "a failure that keeps nothing says nothing of a kept part";
    EXPECT_TRUE(waitForTitles({kFailedTitle}));
    EXPECT_TRUE(lines().contains("Failed to stop recording: " + viewModel->lastError()->localizedDescription()));

    // A recording that never got a frame cannot be finished.
    capture.streamFactory->stopError.reset();
    // Started and stopped with no frames delivered in between.
    start();
    stop();
    ASSERT_TRUE(viewModel->lastError());
    EXPECT_EQ(viewModel->lastError()->code(), long(AssetWriterError::Code::noFramesWritten));
    EXPECT_TRUE(movies().isEmpty());
    // The two failure notifications add up; the list holds both titles.
    EXPECT_TRUE(waitForTitles({kFailedTitle, kFailedTitle}));
}

TEST_F(RecorderViewModelTest, StopDuringAStartLetsTheStartGiveUpWithoutATrace)
{
    // The writer's files use it until the view model, and with it the writer, is gone.
    FaultyDisk disk;
    // Capture streams built by the gated factory wait at their start until the gate fires.
    makeViewModelWithGatedStarts();
    choosePickerContent();
    {
        SCOPED_TRACE("stopped while the writer opens its encoders and file");
        // Holding the folder sync stops the writer halfway through its setup, after its file
        // exists, which is why the test can wait for a movie to appear.
        disk.hold(FaultyDisk::Call::FolderSync);
        // The last stream before the start; if it is unchanged afterwards, no capture stream was
        // created.
        const auto streamBefore = gatedFactory->last;
        QCoro::Task<> starting = viewModel->startRecording();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !movies().isEmpty(); }));
        // A stop during the start switches the state to stopping at once.
        QCoro::Task<> stopping = viewModel->stopRecording();
        EXPECT_EQ(viewModel->state(), State::stopping);
        // Released, the writer finishes its setup; the start then sees the stop, gives up and
        // removes its file.
        disk.release();
        QCoro::waitFor(std::move(starting));
        QCoro::waitFor(std::move(stopping));
        EXPECT_EQ(viewModel->state(), State::idle);
        EXPECT_EQ(gatedFactory->last, streamBefore) << "no capture was started";
        EXPECT_FALSE(lines().contains("Recording started"));
        EXPECT_TRUE(movies().isEmpty()) << movies().join(", ").toStdString();
        EXPECT_TRUE(notifications->added.isEmpty());
    }

    QCoro::Task<> starting = viewModel->startRecording();
    // This time the writer is ready and the capture start itself is held at the gate when the stop
    // arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gatedFactory->last && gatedFactory->last->waiting; }));
    QCoro::Task<> stopping = viewModel->stopRecording();
    EXPECT_EQ(viewModel->state(), State::stopping);
    // Firing the gate lets the held capture start return; the stream that started is then stopped
    // again.
    gatedFactory->gate.start(0);
    QCoro::waitFor(std::move(starting));
    QCoro::waitFor(std::move(stopping));

    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_FALSE(gatedFactory->last->isRunning());
    EXPECT_FALSE(viewModel->captureEngine().isCapturing());
    EXPECT_FALSE(lines().contains("Recording started"));
    EXPECT_TRUE(movies().isEmpty());
    now += std::chrono::seconds(5);
    // Moving the clock 5 s and waiting past a tick would change the duration if a timer had been
    // left running.
    QTest::qWait(1200);
    EXPECT_EQ(viewModel->recordingDuration(), 0) << "no timer was left running";
    EXPECT_TRUE(notifications->added.isEmpty());

    // Nothing is left in the way of the next recording.
    QCoro::Task<> next = viewModel->startRecording();
    // The gate now holds only this new start; firing it completes a normal start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gatedFactory->last->waiting; }));
    gatedFactory->gate.start(0);
    QCoro::waitFor(std::move(next));
    EXPECT_EQ(viewModel->state(), State::recording);
    EXPECT_TRUE(gatedFactory->last->isRunning());
    viewModel.reset();
}

// The chosen folder is on a network whose server stopped answering. Start freezes nothing: a
// Stop meanwhile ends the start at once, and a start left to wait ends in an error that says
// so while the server is still silent. Once it answers again, the recording goes there.
TEST_F(RecorderViewModelTest, AStartIntoAFolderThatDoesNotAnswerFreezesNothing)
{
    // A mount whose server can be made to stop answering and answer again; its watchdog answers by
    // itself when the test hangs.
    StoppableMount mount;
    ASSERT_TRUE(mount.isMounted());
    const QString chosen = mount.makeFolder("recordings");
    ASSERT_FALSE(chosen.isEmpty());
    ASSERT_TRUE(viewModel->settings().setOutputDirectory(QUrl::fromLocalFile(chosen)));
    const ContentFilterRef selection = choosePickerContent();
    int ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
    ticking.start(50);
    // True when the event loop ran at least five more 50 ms timeouts within 2 s and the watchdog
    // did not step in, that is, the main thread kept turning while the folder hung.
    const auto loopTurns = [&] {
        const int before = ticks;
        return QTest::qWaitFor([&] { return ticks >= before + 5; }, 2000) && !mount.answeredByWatchdog();
    };

    mount.stopAnswering();
    {
        SCOPED_TRACE("stopped while the folder does not answer");
        QCoro::Task<> starting = viewModel->startRecording();
        EXPECT_TRUE(loopTurns()) << "the start waited for the folder";
        // The state already reads recording while the start still waits on the folder.
        EXPECT_EQ(viewModel->state(), State::recording);
        QCoro::Task<> stopping = viewModel->stopRecording();
        EXPECT_TRUE(loopTurns()) << "the stop waited for the folder";
        // The stop is awaited first, then the start it cut short; both end without the server
        // answering.
        QCoro::waitFor(std::move(stopping));
        QCoro::waitFor(std::move(starting));
        EXPECT_FALSE(mount.answeredByWatchdog());
        EXPECT_EQ(viewModel->state(), State::idle);
        EXPECT_FALSE(viewModel->lastError());
        EXPECT_FALSE(lines().contains("Recording started"));
        EXPECT_TRUE(notifications->added.isEmpty());
    }

    // This start is left alone and ends with ETIMEDOUT while the server is still silent.
    QCoro::Task<> starting = viewModel->startRecording();
    EXPECT_TRUE(loopTurns()) << "the start waited for the folder";
    QCoro::waitFor(std::move(starting));
    EXPECT_FALSE(mount.answeredByWatchdog()) << "the start ended only when the folder answered";
    EXPECT_EQ(viewModel->state(), State::idle);
    ASSERT_TRUE(viewModel->lastError());
    EXPECT_EQ(viewModel->lastError()->code(), ETIMEDOUT);
    const QString description = viewModel->lastError()->localizedDescription();
    // The error's text names the chosen folder.
    EXPECT_TRUE(description.contains(chosen)) << description.toStdString();
    EXPECT_TRUE(lines().contains("Failed to start recording: " + description));
    EXPECT_TRUE(waitForTitles({kFailedTitle}));
    EXPECT_EQ(viewModel->selectedContentFilter(), selection) << "kept for a retry";

    mount.answer();
    start();
    ASSERT_EQ(viewModel->state(), State::recording);
    deliverFrames(3);
    stop();
    // The file is counted on the mount's source side.
    EXPECT_EQ(QDir(mount.sourceFilePath("recordings")).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(waitForTitles({kFailedTitle, kSavedTitle}));
}

TEST_F(RecorderViewModelTest, ToggleStopsStartsOrAsksForContent)
{
    // Nothing chosen and no mode stored: the picker.
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_EQ(capture.picker->presentCount, 1);
    EXPECT_TRUE(capture.picker->isActive());
    EXPECT_EQ(areaPresentations, 0);

    // Nothing chosen in area mode: the area overlay.
    defaults.setString("contentSelectionMode", "selectArea");
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_EQ(areaPresentations, 1);
    EXPECT_EQ(capture.picker->presentCount, 1);

    choosePickerContent();
    // Once content is chosen, toggle starts; the next toggle stops, and neither shows the area
    // overlay again.
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_EQ(viewModel->state(), State::recording);
    deliverFrames(2);
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_EQ(movies().size(), 1);
    EXPECT_EQ(areaPresentations, 1);
}

TEST_F(RecorderViewModelTest, SoundIsOpenFromTheChoiceOfContentUntilNoneIsChosen)
{
    viewModel->settings().setCaptureSystemAudio(true);
    FakeCaptureStreamFactory& factory = *capture.streamFactory;
    // True while exactly one sound preparation is open.
    const auto soundOpen = [&] { return factory.openPreparations() == 1; };

    // While the picker is up, and closed again when it is cancelled.
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_TRUE(soundOpen());
    capture.picker->cancel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !soundOpen(); }));

    // The same for a drawn area.
    defaults.setString("contentSelectionMode", "selectArea");
    // No area: the overlay ends as if cancelled.
    nextArea = std::nullopt;
    QCoro::waitFor(viewModel->toggleRecordingOrSelect());
    EXPECT_FALSE(soundOpen());
    // Each selection attempt opens its own preparation: one for the picker, one for the area.
    EXPECT_EQ(factory.preparations.size(), 2);

    // Chosen content keeps it open until the selection is cleared; closed after idle time, it
    // opens again when the user comes back to start.
    choosePickerContent();
    EXPECT_TRUE(soundOpen());
    // Shortened idle time, so the preparation closes without a long wait.
    viewModel->captureEngine().setSoundPreparationIdleTime(std::chrono::milliseconds(50));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !soundOpen(); }));
    // Coming back to start reopens the preparation, but only while content is chosen.
    viewModel->prepareToStart();
    EXPECT_TRUE(soundOpen());
    QCoro::waitFor(viewModel->clearSelection());
    EXPECT_FALSE(soundOpen());
    viewModel->prepareToStart();
    EXPECT_FALSE(soundOpen()) << "nothing is chosen";
}

TEST_F(RecorderViewModelTest, LaunchAsksForTheMicrophoneOnlyWhenItIsRecorded)
{
    microphone->setStatus(MicrophoneAuthorizationStatus::notDetermined);
    viewModel->settings().setCaptureMicrophone(false);
    // Screen recording is asked on every launch request; the microphone only when the setting
    // records it.
    QCoro::waitFor(viewModel->requestLaunchPermissions());
    EXPECT_EQ(capture.access->requestCount, 1);
    EXPECT_EQ(microphone->requests(), 0);

    viewModel->settings().setCaptureMicrophone(true);
    QCoro::Task<> asking = viewModel->requestLaunchPermissions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return microphone->isWaitingForAnswer(); }));
    microphone->answer(true);
    QCoro::waitFor(std::move(asking));
    EXPECT_EQ(capture.access->requestCount, 2);
    EXPECT_EQ(microphone->requests(), 1);
}

TEST_F(RecorderViewModelTest, DurationText)
{
    // Seconds are truncated, not rounded: 59.9 gives 00:59. From 3600 an hours field is added
    // without padding (1:00:00, 10:00:00), and a negative value shows as 00:00.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {59.9, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"}, {-1, "00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecorderViewModel::formatDuration(seconds), text) << seconds;
}

TEST_F(RecorderViewModelTest, VideoSizeFallsBackFromAreaToContentToScreen)
{
    const ContentFilterRef display = ContentFilter::display(ShareableDisplay{1, Rect(0, 0, 1440, 900), 2, {}});
    ShareableWindow window;
    window.frame = Rect(0, 0, 0, 300);
    const ContentFilterRef emptyWindow = ContentFilter::window(window);
    const Screen main{Rect(0, 0, 1280, 800), 2, 1, {}};
    const ContentFilterRef scaled = ContentFilter::display(ShareableDisplay{2, Rect(0, 0, 1280, 720), 1.5, {}});
    struct Case {
        ContentFilterRef filter;
        std::optional<Rect> area;
        bool native;
        std::optional<Screen> screen;
        Size expected;
    };
    // With an area: native multiplies its points by the scale (101x51 at 2 gives 202x102),
    // otherwise points are used. Without one, the content size is used (1440x900 at 2 gives
    // 2880x1800). A window with zero width falls back to the screen (1280x800 at 2 gives
    // 2560x1600), and with no screen at all to 1920x1080.
    const Case cases[] = {
        {display, Rect(5, 5, 101, 51), true, main, {202, 102}},
        {display, Rect(5, 5, 101, 51), false, main, {101, 51}},
        {display, std::nullopt, true, main, {2880, 1800}},
        {display, std::nullopt, false, main, {1440, 900}},
        {emptyWindow, std::nullopt, true, main, {2560, 1600}},
        {emptyWindow, std::nullopt, false, main, {1280, 800}},
        {emptyWindow, std::nullopt, true, std::nullopt, {1920, 1080}},
        // At 1.5 a whole number of pixels stays whole, which the engine's truncation needs.
        {scaled, Rect(5, 5, 98 / 1.5 - 1 / 1.5, 52 / 1.5), true, main, {97, 52}},
        {scaled, std::nullopt, true, main, {1920, 1080}},
        {scaled, std::nullopt, false, main, {1280, 720}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecorderViewModel::computeVideoSize(c.filter, c.area, c.native, c.screen), c.expected)
            << c.expected.width << "x" << c.expected.height;
}

TEST_F(RecorderViewModelTest, DrawnAreaBecomesATopLeftSourceRectOfEvenPixels)
{
    struct Case {
        Rect drawn;
        Rect screen;
        double displayHeight;
        double scale;
        Rect expected;
    };
    // Pixel sizes are rounded up to whole pixels and then to an even number, and y is flipped to
    // count from the top: 100.3x50.2 at 2 is 200.6 px, then 201, then 202, so 101 points wide; y
    // is 900 - 0 - 50.2 = 849.8. At scale 1, 101x51 becomes 102x52, with y from the drawn height:
    // 900 - 51 = 849. At 1.5, 100.5 points are 150.75 px, then 151, then 152.
    const Case cases[] = {
        {Rect(0, 0, 100.3, 50.2), Rect(0, 0, 1440, 900), 900, 2, Rect(0, 849.8, 101, 51)},
        {Rect(0, 0, 101, 51), Rect(0, 0, 1440, 900), 900, 1, Rect(0, 849, 102, 52)},
        {Rect(100, 600, 200, 300), Rect(0, 0, 1440, 1000), 1000, 1, Rect(100, 100, 200, 300)},
        // A second monitor left of the primary one: x counts from its own left edge.
        {Rect(-1000, 200, 300, 200), Rect(-1280, 0, 1280, 1024), 1024, 1, Rect(280, 624, 300, 200)},
        // Pixels 7 to 59 across at 1.5 are 52 pixels, not 54 from the division's rounding error.
        {Rect(7 / 1.5, 0, 59 / 1.5 - 7 / 1.5, 100), Rect(0, 0, 1280, 720), 720, 1.5,
         Rect(7 / 1.5, 620, 52 / 1.5, 100)},
        {Rect(0, 0, 100.5, 50), Rect(0, 0, 1280, 720), 720, 1.5, Rect(0, 670, 152 / 1.5, 76 / 1.5)},
    };
    for (const Case& c : cases) {
        const Rect r = RecorderViewModel::sourceRectForArea(c.drawn, c.screen, c.displayHeight, c.scale);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
}

TEST_F(RecorderViewModelTest, AreaSelectionSetsTheDisplayFilterOrLeavesTheSelectionAlone)
{
    // Cancelled: nothing changes.
    QCoro::waitFor(viewModel->startAreaSelection());
    EXPECT_TRUE(lines().contains("Area selection cancelled"));
    EXPECT_FALSE(viewModel->selectedContentFilter());

    // Drawn on a screen that no display shows: no selection, no border.
    nextArea = areaOnTestDisplay(Rect(10, 10, 20, 20));
    // A display number that matches no display.
    nextArea->screen.displayNumber = 99;
    QCoro::waitFor(viewModel->startAreaSelection());
    EXPECT_TRUE(lines().contains("Could not find SCDisplay for selected screen"));
    EXPECT_FALSE(viewModel->selectedContentFilter());
    EXPECT_FALSE(border());

    // Listing fails: the border goes.
    capture.shareableContent->error = StreamError::make(StreamErrorCode::connectionLost);
    nextArea = areaOnTestDisplay(Rect(10, 10, 20, 20));
    QCoro::waitFor(viewModel->startAreaSelection());
    EXPECT_FALSE(border());
    EXPECT_FALSE(viewModel->selectedContentFilter());
    EXPECT_EQ(log->messages("RecorderViewModel", LogLevel::Error).last(),
              "Failed to get shareable content for area selection: "
                  + StreamError::make(StreamErrorCode::connectionLost).localizedDescription());
    capture.shareableContent->error.reset();

    // The width 21 rounds up to the even 22, and y is flipped against the test display's height,
    // giving the source rect below; the screen rect and the border keep the area as drawn.
    nextArea = areaOnTestDisplay(Rect(10, 8, 21, 20));
    QCoro::waitFor(viewModel->startAreaSelection());
    const ContentFilterRef filter = viewModel->selectedContentFilter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->includedDisplays().value(0).displayID, testDisplay.displayID);
    EXPECT_TRUE(filter->excludedWindows().isEmpty());
    EXPECT_EQ(viewModel->captureEngine().contentFilter(), filter);
    EXPECT_EQ(viewModel->selectedSourceRect(), Rect(10, 20, 22, 20));
    EXPECT_EQ(viewModel->selectedScreenRect(), Rect(10, 8, 21, 20));
    EXPECT_EQ(border(), Rect(10, 8, 21, 20));
    EXPECT_EQ(viewModel->previewService().currentSourceRect(), Rect(10, 20, 22, 20));
    EXPECT_TRUE(overlay());
    EXPECT_TRUE(lines().contains("Area selected: sourceRect=(10, 20, 22, 20), display=7"));

    // Recorded with its source rect; the border is shown again once capture runs.
    start();
    // The stream is configured with the source rect, and the video size is that rect's size.
    EXPECT_EQ(stream()->configuration().sourceRect, Rect(10, 20, 22, 20));
    EXPECT_EQ(viewModel->videoSize(), (Size{22, 20}));
    EXPECT_EQ(border(), Rect(10, 8, 21, 20));

    // An area drawn during the recording is for the next one: the running stream and the
    // border stay with what is being recorded.
    nextArea = areaOnTestDisplay(Rect(30, 30, 10, 10));
    QCoro::waitFor(viewModel->startAreaSelection());
    EXPECT_EQ(viewModel->selectedScreenRect(), Rect(30, 30, 10, 10));
    EXPECT_EQ(viewModel->captureEngine().contentFilter(), viewModel->selectedContentFilter());
    // The running stream's filter is never updated for the new area.
    EXPECT_TRUE(stream()->updatedFilters.isEmpty());
    EXPECT_EQ(border(), Rect(10, 8, 21, 20));
    // So is content chosen in the picker meanwhile.
    choosePickerContent();
    EXPECT_EQ(border(), Rect(10, 8, 21, 20));
    deliverFrames(2);
    stop();
    // The border goes with the recording it belonged to.
    EXPECT_FALSE(border());
}

TEST_F(RecorderViewModelTest, PickerAndPreviewCallbacksReshapeTheSelection)
{
    nextArea = areaOnTestDisplay(Rect(10, 10, 20, 20));
    QCoro::waitFor(viewModel->startAreaSelection());
    ASSERT_TRUE(border());

    // A picker choice replaces the drawn area.
    const ContentFilterRef picked = choosePickerContent();
    EXPECT_FALSE(viewModel->selectedSourceRect());
    EXPECT_FALSE(viewModel->selectedScreenRect());
    EXPECT_FALSE(viewModel->selectedScreen());
    EXPECT_FALSE(border());
    EXPECT_TRUE(overlay());
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->previewService().currentFilter() == picked; }));
    EXPECT_FALSE(viewModel->previewService().currentSourceRect());

    // The preview's share ended by the user or by its window closing: nothing chosen, in the
    // engine either, and no overlay that offers to start it.
    capture.picker->activeChanges.clear();
    viewModel->previewServiceDidStopSharing();
    EXPECT_FALSE(viewModel->selectedContentFilter());
    EXPECT_FALSE(viewModel->captureEngine().contentFilter());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay(); }));
    EXPECT_EQ(capture.picker->activeChanges, QList<bool>{false});

    // A cancelled picker keeps a drawn area's rectangles but not its filter.
    nextArea = areaOnTestDisplay(Rect(10, 10, 20, 20));
    QCoro::waitFor(viewModel->startAreaSelection());
    // A preview image is set so the test can see the cancel clear it.
    viewModel->previewService().setPreviewImage(QImage(4, 4, QImage::Format_RGB32));
    capture.picker->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewModel->selectedContentFilter(); }));
    EXPECT_TRUE(viewModel->selectedScreenRect());
    EXPECT_FALSE(overlay());
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->previewService().previewImage().isNull(); }));
    // The drawn rectangles remain but the filter is gone, so the start is refused.
    start();
    EXPECT_EQ(viewModel->state(), State::idle) << "without content a start is refused";

    // Clearing forgets everything.
    choosePickerContent();
    QCoro::waitFor(viewModel->clearSelection());
    EXPECT_FALSE(viewModel->selectedContentFilter());
    EXPECT_FALSE(overlay());
    EXPECT_FALSE(viewModel->previewService().isCapturing());
}

TEST_F(RecorderViewModelTest, StreamEndingOnItsOwnSavesTheRecording)
{
    struct Case {
        const char* name;
        Error error;
        bool setsLastError;
        // Other content chosen while the recording runs.
        bool choiceMeanwhile;
        // The content gone, its choice goes too; a share the user ended can be recorded again.
        bool keepsChoice;
    };
    const Case cases[] = {
        {"the user ended the share", StreamError::make(StreamErrorCode::userStopped), false, false, true},
        {"the window went away", StreamError::make(StreamErrorCode::contentUnavailable), true, false, false},
        {"the window went away after another choice", StreamError::make(StreamErrorCode::contentUnavailable), true,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        notifications->added.clear();
        choosePickerContent();
        start();
        deliverFrames(3);
        // With a choice made meanwhile, that new content is the one expected to survive the
        // stream's end.
        const ContentFilterRef chosen = c.choiceMeanwhile ? choosePickerContent() : viewModel->selectedContentFilter();
        stream()->emitStopWithError(c.error);
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->state() == State::idle; }));
        EXPECT_EQ(viewModel->lastError().has_value(), c.setsLastError);
        EXPECT_EQ(lines().contains(c.setsLastError ? "Stream stopped unexpectedly, attempting to save recording..."
                                                   : "User stopped sharing via system UI, saving recording..."),
                  true);
        EXPECT_TRUE(waitForTitles({kSavedTitle}));
        // The selection is cleared only once the recording has been saved, so the test waits for
        // the ending to finish first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !viewModel->isEndingRecording(); }));
        EXPECT_EQ(viewModel->selectedContentFilter(), c.keepsChoice ? chosen : nullptr);
        EXPECT_EQ(viewModel->captureEngine().contentFilter(), c.keepsChoice ? chosen : nullptr);
        EXPECT_EQ(lines().contains("The recorded content is gone, clearing selection"), !c.keepsChoice);
    }
    // All three endings saved a movie, whatever their error.
    EXPECT_EQ(movies().size(), 3);

    // While idle a stream error is only remembered.
    viewModel->captureEngineDidStop(StreamError::make(StreamErrorCode::connectionLost));
    EXPECT_TRUE(StreamError::is(*viewModel->lastError(), StreamErrorCode::connectionLost));
    EXPECT_EQ(viewModel->state(), State::idle);
}

// X gives a closed window's id to windows made later: a chosen window that closes is forgotten
// at once, so that nothing offers to start it. While it is being recorded, the end of its
// recording forgets it once what was recorded is saved.
TEST_F(RecorderViewModelTest, ChosenWindowThatClosesIsForgotten)
{
    uint64_t instances = 0;
    const auto chooseWindow = [&] {
        ShareableWindow window{42, QString("Notes"), std::nullopt, Rect(0, 0, 64, 48), true};
        // Each choice gets a new instance number while the id stays 42, so a window chosen again
        // is told apart from the one that closed.
        window.instance = ++instances;
        const ContentFilterRef filter = ContentFilter::window(window, testDisplay);
        capture.picker->choose(filter);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewModel->selectedContentFilter() == filter; }));
        return window;
    };
    // Waits for the view model's selection to clear, then checks that the engine's filter is
    // already cleared too.
    const auto forgotten = [&] {
        return QTest::qWaitFor([&] { return !viewModel->selectedContentFilter(); })
               && !viewModel->captureEngine().contentFilter();
    };

    // Idle, with its thumbnail up.
    const ShareableWindow closedIdle = chooseWindow();
    ASSERT_TRUE(overlay());
    viewModel->previewService().setPreviewImage(QImage(4, 4, QImage::Format_RGB32));
    capture.shareableContent->closeWindow(closedIdle);
    EXPECT_TRUE(forgotten());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewModel->previewService().previewImage().isNull(); }));
    EXPECT_TRUE(lines().contains("The chosen window has closed, clearing selection"));

    // Chosen after it closed, from a list made before.
    capture.picker->choose(ContentFilter::window(closedIdle, testDisplay));
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewModel->selectedContentFilter() != nullptr; }));
    EXPECT_TRUE(forgotten());

    // Closed the moment Start is pressed, before the view model hears of it: the start fails.
    const ShareableWindow closedAtStart = chooseWindow();
    // Added to the closed list without an event, so the view model learns of it only when the
    // start checks.
    capture.shareableContent->closedWindows.append(closedAtStart);
    start();
    EXPECT_EQ(viewModel->state(), State::idle);
    ASSERT_TRUE(viewModel->lastError());
    EXPECT_TRUE(StreamError::is(*viewModel->lastError(), StreamErrorCode::contentUnavailable));
    EXPECT_TRUE(movies().isEmpty());

    // Closed while it is recorded: the recording goes on until its stream ends.
    const ShareableWindow recorded = chooseWindow();
    start();
    ASSERT_EQ(viewModel->state(), State::recording);
    deliverFrames(3);
    capture.shareableContent->closeWindow(recorded);
    // The closing event is handled, yet the recording and its selection stay until the stream
    // itself ends.
    QCoreApplication::processEvents();
    EXPECT_EQ(viewModel->state(), State::recording);
    EXPECT_TRUE(viewModel->selectedContentFilter());
    stream()->emitStopWithError(StreamError::make(StreamErrorCode::contentUnavailable));
    // The failure title comes from the start that failed earlier, the saved title from this
    // stream's end.
    EXPECT_TRUE(waitForTitles({kFailedTitle, kSavedTitle}));
    EXPECT_TRUE(forgotten());
    EXPECT_EQ(movies().size(), 1);
}

TEST_F(RecorderViewModelTest, ModelDestroyedWhileItAwaitsIsNotTouchedAfterwards)
{
    {
        SCOPED_TRACE("gone as its recording ends");
        choosePickerContent();
        start();
        deliverFrames(3);
        // A detached task holds a raw pointer to the model, so the model can be destroyed while
        // the task still awaits.
        MainThread::startTask([model = viewModel.get()]() -> QCoro::Task<> { co_await model->stopRecording(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->state() == State::idle; }));
        viewModel.reset();
        QTest::qWait(300);
        // Destroyed once idle, before the tail of the stop ran: no notification follows, but the
        // movie is saved.
        EXPECT_TRUE(titles().isEmpty());
        EXPECT_EQ(movies().size(), 1);
    }
    {
        SCOPED_TRACE("gone while the user draws an area");
        makeViewModel(capture.services(), false);
        log->clear();
        MainThread::startTask([model = viewModel.get()]() -> QCoro::Task<> { co_await model->startAreaSelection(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !viewModel->areaSelectionOverlay().overlayViews().isEmpty(); }));
        viewModel.reset();
        QTest::qWait(300);
        // Nothing is logged after the model is gone.
        EXPECT_EQ(lines(), QStringList());
    }
    {
        SCOPED_TRACE("gone while the preview stops after a cancelled picker");
        makeViewModel(capture.services());
        choosePickerContent();
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->previewService().isCapturing(); }));
        const std::shared_ptr<FakeCaptureStream> preview = capture.streamFactory->lastStream();
        // The preview stream holds its stop, so the cancel leaves that stop pending until release.
        preview->holdsStartAndStop = true;
        capture.picker->cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview->stopCount > 0; }));
        viewModel.reset();
        // Released after destruction; there is no assertion here, so the case relies on the
        // completed stop not touching the destroyed model.
        preview->release();
        QTest::qWait(300);
    }
}

TEST_F(RecorderViewModelTest, PresenterOverlaySwitchNotifiesOnlyOnChange)
{
    QSignalSpy changes(viewModel.get(), &RecorderViewModel::isPresenterOverlayActiveChanged);
    viewModel->captureEnginePresenterOverlayDidChange(true);
    viewModel->captureEnginePresenterOverlayDidChange(true);
    viewModel->captureEnginePresenterOverlayDidChange(false);
    // true, true, false gives two signals: the repeated true changes nothing, but every call is
    // logged.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(lines(), (QStringList{"Presenter Overlay activated", "Presenter Overlay activated",
                                    "Presenter Overlay deactivated"}));
}

namespace {

// While it lives, no file of the process grows beyond 300 kB: writes fail as on a full disk.
class FullDisk {
public:
    FullDisk()
    {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Keeps the original limits, which the destructor puts back.
        getrlimit(RLIMIT_FSIZE, &m_original);
        rlimit limited = m_original;
        // Only the soft limit is lowered, so it can later be raised back up to the unchanged hard
        // limit.
        limited.rlim_cur = 300 * 1024;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &m_original); }

private:
    rlimit m_original{};
};

} // namespace

TEST_F(RecorderViewModelTest, FullDiskEndsTheRecordingKeepsWhatPlaysAndTellsTheUser)
{
    // ProRes 422 is a high-bitrate codec, so the file reaches the 300 kB limit within the frame
    // loop.
    viewModel->settings().setVideoCodec(VideoCodec::proRes422);
    choosePickerContent();
    start();
    {
        const FullDisk full;
        // Up to 1800 frames, 60 s at 30 fps, ending early once the recording leaves the recording
        // state; the 5 ms waits let the writer work.
        for (int i = 0; i < 30 * 60 && viewModel->state() == State::recording; ++i, ++frameIndex) {
            stream()->emitSampleBuffer(StreamOutputType::screen, video.frame(frameIndex, frameIndex / 30.0, 30));
            QTest::qWait(5);
        }
        // The limit stays in force until the model is idle, and leaving the scope restores it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->state() == State::idle; }));
    }

    ASSERT_TRUE(viewModel->lastError());
    EXPECT_EQ(viewModel->lastError()->domain(), AssetWriterError::errorDomain());
    EXPECT_EQ(viewModel->lastError()->code(), long(AssetWriterError::Code::writingFailed));
    EXPECT_TRUE(waitForTitles({kFailedTitle}));
    ASSERT_EQ(movies().size(), 1) << "the seconds that reached the disk are kept";
    viewModel.reset(); // waits until the kept part is closed
    const ProbedMovie movie = probeMovie(QDir(outputFolder()).filePath(movies().front()));
    ASSERT_TRUE(movie.opened);
    ASSERT_FALSE(movie.streams.empty());
    // At least one second of video survives in the kept file.
    EXPECT_GE(movie.streams[0].durationSeconds, 1.0);

    // The user is told where that part is, under the name it really has.
    const QString description = notifications->added.front().body;
    // The kept file's actual name is quoted with curly quotes at the end of the notification body.
    const QString kept = " The part recorded until then was kept as \u201C" + movies().front() + "\u201D.";
    EXPECT_TRUE(description.startsWith("Your recording could not be saved: Writing failed: ")) << description.toStdString();
    EXPECT_TRUE(description.endsWith(kept)) << description.toStdString();
    // The log line carries the description from "Writing failed" on, without the notification's
    // own prefix.
    EXPECT_TRUE(lines().contains("Failed to stop recording: " + description.mid(description.indexOf("Writing failed"))));
}

TEST_F(RecorderViewModelTest, WriteFailureWhileTheCaptureStartsFailsTheStart)
{
    makeViewModelWithGatedStarts();
    viewModel->settings().setVideoCodec(VideoCodec::proRes422);
    choosePickerContent();

    // A stream hands over frames before its start has returned, and the writer reports the
    // failure of writing them while the start still waits.
    QCoro::Task<> starting = viewModel->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gatedFactory->last && gatedFactory->last->waiting; }));
    // The writer's failure shows only as an Error line of the view model, so that is what the loop
    // watches.
    const auto writerFailed = [&] {
        return !log->messages(QStringLiteral("RecorderViewModel"), LogLevel::Error)
                    .filter(QStringLiteral("Writing the recording failed"))
                    .isEmpty();
    };
    {
        const FullDisk full;
        // Frames go straight to the stream held at the gate, before its start has returned.
        for (int i = 0; i < 30 * 60 && !writerFailed(); ++i, ++frameIndex) {
            gatedFactory->last->emitSampleBuffer(StreamOutputType::screen,
                                                 video.frame(frameIndex, frameIndex / 30.0, 30));
            QTest::qWait(5);
        }
        ASSERT_TRUE(writerFailed());
    }
    // Only after the write has failed is the capture start let through; the start then fails
    // instead of going on to record.
    gatedFactory->gate.start(0);
    QCoro::waitFor(std::move(starting));

    EXPECT_EQ(viewModel->state(), State::idle);
    ASSERT_TRUE(viewModel->lastError());
    EXPECT_EQ(viewModel->lastError()->code(), long(AssetWriterError::Code::writingFailed));
    EXPECT_FALSE(gatedFactory->last->isRunning()) << "the capture that had started is stopped";
    EXPECT_FALSE(viewModel->captureEngine().isCapturing());
    EXPECT_FALSE(lines().contains("Recording started"));
    EXPECT_TRUE(waitForTitles({kFailedTitle}));
    now += std::chrono::seconds(5);
    QTest::qWait(1200);
    // The clock is moved and a tick awaited, yet the duration stays 0, so no timer was started.
    EXPECT_EQ(viewModel->recordingDuration(), 0) << "no clock runs over the failed writer";
}
