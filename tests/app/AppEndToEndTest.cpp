// The ravelt program on the test desktop, driven through its tray item and panel with real
// input, with a notification server on the bus: what a user does to make a recording.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "RunningApp.h"
#include "engine/SettingsStore.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/FakeNotificationServer.h"
#include "support/StoppableMount.h"
#include "windows/UlvinFirstRunStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QRect patternGeometry(100, 120, 640, 360);

// The icons embedded in the tray host.
int trayIconCount()
{
    const QString tray = runTool("xdotool", {"search", "--classname", "trayer"}).split('\n').value(0).trimmed();
    const QString tree = runTool("xwininfo", {"-children", "-id", tray});
    const QRegularExpressionMatch count = QRegularExpression("(\\d+) child").match(tree);
    return count.hasMatch() ? count.captured(1).toInt() : 0;
}

bool endedWithSuccess(RunningApp& launch, int limitMilliseconds)
{
    return QTest::qWaitFor([&] { return launch.process().state() == QProcess::NotRunning; }, limitMilliseconds) &&
           launch.process().exitStatus() == QProcess::NormalExit && launch.process().exitCode() == 0;
}

class AppEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tone = new SystemTone(1000); }
    static void TearDownTestSuite() { delete tone; }

    void SetUp() override
    {
        ASSERT_TRUE(server.isRegistered());
        pattern = std::make_unique<PatternWindowProcess>(
            Rect(patternGeometry.x(), patternGeometry.y(), patternGeometry.width(), patternGeometry.height()));
        ASSERT_TRUE(pattern->isReady());
        // Both sound tracks, and an encoder that keeps up on a loaded machine.
        UserDefaults defaults(app.configFolder());
        SettingsStore settings(defaults);
        settings.setCaptureSystemAudio(true);
        settings.setCaptureMicrophone(true);
        settings.setVideoCodec(VideoCodec::h264);
        settings.setFrameRate(FrameRate::fps30);
        defaults.flush();
    }

    // The one movie in the recordings folder, read back.
    void expectMovie(double minimumSeconds)
    {
        const QStringList files = app.recordings();
        ASSERT_EQ(files.size(), 1) << qPrintable(files.join(' '));
        const RecordedMovie movie = readRecordedMovie(files[0]);
        ASSERT_TRUE(movie.opened);
        ASSERT_EQ(movie.video.size(), 1u);
        EXPECT_EQ(movie.video[0].width, patternGeometry.width());
        EXPECT_EQ(movie.video[0].height, patternGeometry.height());
        EXPECT_GE(movie.video[0].endSeconds - movie.video[0].startSeconds, minimumSeconds);
        ASSERT_EQ(movie.audio.size(), 2u);
        EXPECT_GT(movie.audio[0].frameCount, 0);
        EXPECT_GT(movie.audio[1].frameCount, 0);
    }

    bool savedNotificationPosted()
    {
        return QTest::qWaitFor([&] {
            for (const auto& notification : server.notifications())
                if (notification.summary == "Recording Saved")
                    return true;
            return false;
        }, 10000);
    }

    static inline SystemTone* tone = nullptr;
    FakeNotificationServer server;
    RunningApp app;
    std::unique_ptr<PatternWindowProcess> pattern;
};

} // namespace

TEST_F(AppEndToEndTest, WelcomeWindowOnTheFirstLaunchOnly)
{
    const QString welcome = QStringLiteral("window:Welcome to ravelt");
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    ASSERT_TRUE(app.waitForControl(welcome));
    // Ended without "Skip" or "Get Started", the first run is not over yet.
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    ASSERT_TRUE(app.waitForControl(welcome));
    // The window manager may still move it into place (it is taller than a scaled screen).
    ASSERT_TRUE(app.waitUntilSettled("skipButton"));
    ASSERT_TRUE(app.click("skipButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.control(welcome); }, 5000));
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());

    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    // The welcome window would have come before the tray item.
    QTest::qWait(500);
    EXPECT_FALSE(app.control(welcome));

    // "Quit..." in the panel ends the program.
    ASSERT_TRUE(app.openPanel());
    ASSERT_TRUE(app.click("quit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.process().state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
}

TEST_F(AppEndToEndTest, RecordsADrawnAreaFromTheTrayAndSavesIt)
{
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    EXPECT_EQ(app.trayToolTip(), "ravelt");
    const QRect tray = *app.trayGeometry();
    const QImage idleIcon = grabRoot(tray);

    // A click on the item opens the panel under it; another one closes it.
    ASSERT_TRUE(app.openPanel());
    const QRect panel = *app.control("menuBarPanel");
    EXPECT_GE(panel.top(), tray.bottom());
    EXPECT_LE(panel.top(), tray.bottom() + 10);
    EXPECT_GE(panel.right(), tray.left());
    app.clickAt(tray.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.panelVisible(); }, 5000));

    const QString failure = app.startRecordingOfDrawnArea(patternGeometry);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    // The tray shows the time in the tooltip and turns into the recording icon.
    const QRegularExpression time("^Recording 00:0[2-9]$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return time.match(app.trayToolTip()).hasMatch(); }, 15000))
        << qPrintable(app.trayToolTip());
    EXPECT_NE(grabRoot(tray), idleIcon);

    const QString stopFailure = app.stopRecordingFromPanel();
    ASSERT_TRUE(stopFailure.isEmpty()) << qPrintable(stopFailure);
    EXPECT_EQ(app.trayToolTip(), "ravelt");
    EXPECT_TRUE(savedNotificationPosted());
    expectMovie(1.5);
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
}

// "Show ravelt" is off by default: the panel opened to stop a display recording is not in it,
// whichever window manager frames and stacks it.
TEST_F(AppEndToEndTest, ThePanelIsLeftOutOfADisplayRecording)
{
    pattern.reset(); // a still desktop beneath the panel
    {
        UserDefaults defaults(app.configFolder());
        UlvinFirstRunStore("ravelt", defaults).markCompleted(); // no welcome window in the way
        defaults.flush();
    }
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    // Started from the overlay, the panel closed: only the application leaves it out.
    QString failure = app.chooseDisplayInPicker();
    if (failure.isEmpty())
        failure = app.startRecordingFromTheOverlay();
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure) << "\n" << qPrintable(app.output());
    ASSERT_TRUE(app.openPanel());
    const QRect panel = *app.control("menuBarPanel");
    // Open through the middle of the recording.
    QTest::qWait(4000);
    ASSERT_TRUE(app.click("stopRecording"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == QStringLiteral("idle"); }, 15000));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.panelVisible(); }, 5000));
    QTest::qWait(300);
    const QImage beneath = grabRoot(panel);

    const QStringList files = app.recordings();
    ASSERT_EQ(files.size(), 1);
    const RecordedMovie movie = readRecordedMovie(files[0]);
    ASSERT_EQ(movie.video.size(), 1u);
    const QImage& frame = movie.video[0].middleFrame;
    ASSERT_EQ(frame.size(), QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio());
    if (qEnvironmentVariableIsSet("RAVELT_SCREENSHOT"))
        frame.save(qEnvironmentVariable("RAVELT_SCREENSHOT"));
    int differing = 0;
    for (int y = 0; y < panel.height(); y += 4)
        for (int x = 0; x < panel.width(); x += 4)
            differing += !closeTo(frame.pixelColor(panel.topLeft() + QPoint(x, y)), beneath.pixelColor(x, y), 24);
    EXPECT_LT(differing, (panel.width() / 4) * (panel.height() / 4) / 50) << "the panel shows in the recording";
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
}

TEST_F(AppEndToEndTest, TerminatedDuringARecordingSavesTheMovieFirst)
{
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    const QString failure = app.startRecordingOfDrawnArea(patternGeometry);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    const QRegularExpression time("^Recording 00:0[2-9]$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return time.match(app.trayToolTip()).hasMatch(); }, 15000));

    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
    EXPECT_TRUE(savedNotificationPosted());
    expectMovie(1.5);
}

TEST_F(AppEndToEndTest, QuitsCleanlyWhileContentIsBeingChosen)
{
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    ASSERT_TRUE(app.openPanel());
    QRect header = *app.control("contentSelection");
    app.clickAt(QPoint(header.left() + int(60 * app.pixelsPerPoint()), header.center().y()));
    ASSERT_TRUE(app.waitForControl("window:Choose What to Record"));
    EXPECT_TRUE(app.panelVisible()) << "the picker opened from the panel leaves it open";
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());

    {
        UserDefaults defaults(app.configFolder());
        defaults.setString(QStringLiteral("contentSelectionMode"), QStringLiteral("selectArea"));
        defaults.flush();
    }
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    ASSERT_TRUE(app.openPanel());
    header = *app.control("contentSelection");
    app.clickAt(QPoint(header.left() + int(60 * app.pixelsPerPoint()), header.center().y()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !anotherClientCanGrabKeyboardAndPointer(); }, 10000));
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
    EXPECT_TRUE(anotherClientCanGrabKeyboardAndPointer());
}

// The settings window asks the disk about the chosen folder, which is on a network whose
// server stopped answering: ravelt quits at once all the same, without waiting for the answer.
TEST_F(AppEndToEndTest, QuitsAtOnceWhileTheChosenFolderDoesNotAnswer)
{
    StoppableMount mount;
    ASSERT_TRUE(mount.isMounted());
    const QString chosen = mount.makeFolder("recordings");
    ASSERT_FALSE(chosen.isEmpty());
    {
        UserDefaults defaults(app.configFolder());
        SettingsStore settings(defaults);
        ASSERT_TRUE(settings.setOutputDirectory(QUrl::fromLocalFile(chosen)));
        defaults.flush();
    }
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    ASSERT_TRUE(app.openPanel());
    mount.stopAnswering();
    ASSERT_TRUE(app.click("settings"));
    ASSERT_TRUE(app.waitForControl("window:ravelt Settings"));

    EXPECT_TRUE(app.terminate(15000)) << qPrintable(app.output());
    EXPECT_FALSE(mount.answeredByWatchdog()) << "quitting waited for the folder";
}

TEST_F(AppEndToEndTest, ASecondLaunchOpensTheRunningOnesPanelAndEnds)
{
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    ASSERT_TRUE(QTest::qWaitFor([] { return trayIconCount() == 1; }, 5000));
    ASSERT_FALSE(app.panelVisible());

    RunningApp second;
    ASSERT_TRUE(second.launch());
    EXPECT_TRUE(endedWithSuccess(second, 15000)) << qPrintable(second.output());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.panelVisible(); }, 5000)) << qPrintable(app.output());
    QTest::qWait(500);
    EXPECT_EQ(trayIconCount(), 1);
    EXPECT_FALSE(second.output().contains("shortcut", Qt::CaseInsensitive)) << qPrintable(second.output());
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
    // How it ended is in its log.
    EXPECT_TRUE(app.output().contains("Quitting on signal 15")) << qPrintable(app.output());
    EXPECT_TRUE(app.output().contains("ravelt ended with status 0")) << qPrintable(app.output());
}

TEST_F(AppEndToEndTest, TwoLaunchesAtOnceGiveOneRavelt)
{
    RunningApp second;
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(second.launch());
    const auto ended = [](RunningApp& launch) { return launch.process().state() == QProcess::NotRunning; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(app) || ended(second); }, 15000));
    RunningApp& loser = ended(app) ? app : second;
    RunningApp& winner = ended(app) ? second : app;
    EXPECT_TRUE(endedWithSuccess(loser, 0)) << qPrintable(loser.output());
    ASSERT_TRUE(QTest::qWaitFor([&] { return winner.trayGeometry().has_value(); }, 15000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return winner.panelVisible(); }, 15000)) << qPrintable(winner.output());
    QTest::qWait(500);
    EXPECT_EQ(trayIconCount(), 1);
    EXPECT_FALSE(ended(winner));
    EXPECT_TRUE(winner.terminate()) << qPrintable(winner.output());
}
