// The ravelt program on the test desktop, driven through its tray item and panel with real
// input, with a notification server on the bus: what a user does to make a recording.
#include "RecordedMovie.h"
#include "RecordingRig.h"
#include "RunningApp.h"
#include "engine/SettingsStore.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/FakeNotificationServer.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QRect patternGeometry(100, 120, 640, 360);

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

    // Tray item, panel, "Select Area...", a drawn area, "Start Recording" in the overlay.
    void startRecordingOfDrawnArea()
    {
        ASSERT_TRUE(app.openPanel());
        const QRect panel = *app.control("menuBarPanel");
        const QRect tray = *app.trayGeometry();
        EXPECT_GE(panel.top(), tray.bottom());
        EXPECT_LE(panel.top(), tray.bottom() + 10);
        EXPECT_GE(panel.right(), tray.left());

        // The mode list from the chevron, then the main part of the button.
        const QRect header = *app.control("contentSelection");
        app.clickAt(QPoint(header.right() - 16, header.center().y()));
        ASSERT_TRUE(app.waitForControl("selectAreaMode"));
        ASSERT_TRUE(app.waitUntilSettled("selectAreaMode"));
        app.click("selectAreaMode");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.control("selectAreaMode"); }, 5000));
        app.clickAt(QPoint(header.left() + 60, header.center().y()));
        // The panel goes, and the overlay takes the keyboard and the pointer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.panelVisible(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !anotherClientCanGrabKeyboardAndPointer(); }, 10000));

        const QRect drawn = patternGeometry;
        xdotool({"mousemove", QString::number(drawn.left()), QString::number(drawn.top()), "mousedown", "1",
                 "mousemove", QString::number(drawn.center().x()), QString::number(drawn.center().y()), "mousemove",
                 QString::number(drawn.left() + drawn.width()), QString::number(drawn.top() + drawn.height()),
                 "mouseup", "1"});
        xdotool({"key", "Return"});

        ASSERT_TRUE(app.waitForControl("startRecordingButton", 15000));
        app.click("startRecordingButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == "recording"; }, 15000));
    }

    // The one movie in the recordings folder, read back.
    void expectMovie(double minimumSeconds)
    {
        const QStringList files = QDir(app.recordingsFolder()).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1) << qPrintable(files.join(' '));
        const RecordedMovie movie = readRecordedMovie(QDir(app.recordingsFolder()).filePath(files[0]));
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
    app.click("skipButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.control(welcome); }, 5000));
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());

    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    // The welcome window would have come before the tray item.
    QTest::qWait(500);
    EXPECT_FALSE(app.control(welcome));
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
}

TEST_F(AppEndToEndTest, RecordsADrawnAreaFromTheTrayAndSavesIt)
{
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    EXPECT_EQ(app.trayToolTip(), "ravelt");
    const QRect tray = *app.trayGeometry();
    const QImage idleIcon = grabRoot(tray);

    startRecordingOfDrawnArea();
    // The tray shows the time in the tooltip and turns into the recording icon.
    const QRegularExpression time("^Recording 00:0[2-9]$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return time.match(app.trayToolTip()).hasMatch(); }, 15000))
        << qPrintable(app.trayToolTip());
    EXPECT_NE(grabRoot(tray), idleIcon);

    ASSERT_TRUE(app.openPanel());
    ASSERT_TRUE(app.waitForControl("stopRecording"));
    app.click("stopRecording");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state() == "idle"; }, 15000));
    EXPECT_EQ(app.trayToolTip(), "ravelt");
    EXPECT_TRUE(savedNotificationPosted());
    expectMovie(1.5);
    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
}

TEST_F(AppEndToEndTest, TerminatedDuringARecordingSavesTheMovieFirst)
{
    ASSERT_TRUE(app.start()) << qPrintable(app.output());
    startRecordingOfDrawnArea();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.trayToolTip() == "Recording 00:02"; }, 15000));

    EXPECT_TRUE(app.terminate()) << qPrintable(app.output());
    EXPECT_TRUE(savedNotificationPosted());
    expectMovie(1.5);
}
