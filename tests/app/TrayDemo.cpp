// One real recording made through ravelt's own tray item and panel, for a machine without a
// display: run inside the headless desktop by scripts/run. The program is started with its home
// in the folder given as the argument, an animated window and a tone are recorded, and the
// path of the saved movie is printed.
#include "RecordingRig.h"
#include "RunningApp.h"
#include "engine/SettingsStore.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QRect area(100, 120, 640, 360);

int fail(RunningApp& app, const QString& step)
{
    std::fprintf(stderr, "tray demo: %s\n%s", qPrintable(step), qPrintable(app.output()));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s HOME_FOLDER\n", argv[0]);
        return 2;
    }
    RunningApp app(QString::fromLocal8Bit(argv[1]));
    {
        UserDefaults defaults(app.configFolder());
        SettingsStore settings(defaults);
        settings.setCaptureSystemAudio(true);
        settings.setCaptureMicrophone(true);
        settings.setVideoCodec(VideoCodec::h264);
        defaults.flush();
    }
    SystemTone tone(1000);
    PatternWindowProcess pattern(Rect(area.x(), area.y(), area.width(), area.height()));
    if (!pattern.isReady())
        return fail(app, QStringLiteral("the window to record did not come up"));

    std::printf("Starting ravelt, choosing an area from its tray panel and recording it for 5 seconds...\n");
    std::fflush(stdout);
    if (!app.start())
        return fail(app, QStringLiteral("ravelt did not put its item in the tray"));
    if (const QString failure = app.startRecordingOfDrawnArea(area); !failure.isEmpty())
        return fail(app, failure);
    const QRegularExpression time(QStringLiteral("^Recording 00:(0[5-9]|[1-5][0-9])$"));
    if (!QTest::qWaitFor([&] { return time.match(app.trayToolTip()).hasMatch(); }, 30000))
        return fail(app, QStringLiteral("the tray did not show the recording's time"));
    if (const QString failure = app.stopRecordingFromPanel(); !failure.isEmpty())
        return fail(app, failure);
    if (!app.terminate())
        return fail(app, QStringLiteral("ravelt did not quit"));
    const QStringList recordings = app.recordings();
    if (recordings.size() != 1)
        return fail(app, QStringLiteral("no recording was saved"));
    std::printf("Saved: %s\n", qPrintable(recordings.first()));
    return 0;
}
