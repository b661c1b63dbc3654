/*
 * Runs the ravelt program as a child process whose home, config folder and control map all sit in
 * one folder, and drives it the way a user would. Every query (control, state, panelVisible,
 * trayGeometry, trayToolTip) reads the controls.json the program writes, fresh from disk on each
 * call, so waits just poll it. Clicks are real pointer events sent through xdotool at those
 * rectangles. The composite steps chain these waits and clicks and return an empty string on
 * success, or the text of the first step that failed.
 */
#include "RunningApp.h"

#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/WindowTraits.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <csignal>

namespace ravelt::test {

namespace {

// Expects a JSON array [x, y, width, height]; [100, 120, 640, 360] gives a 640×360 rectangle at
// (100, 120). Any other length yields a null QRect, so control() then reports the name as present
// with an empty rectangle rather than as absent.
QRect rectOf(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    if (array.size() != 4)
        return {};
    return QRect(array[0].toInt(), array[1].toInt(), array[2].toInt(), array[3].toInt());
}

} // namespace

// m_temporaryHome is declared before m_home, so it is built first and its path exists when m_home
// is initialised from it.
RunningApp::RunningApp()
    : m_temporaryHome(std::make_unique<QTemporaryDir>())
    , m_home(m_temporaryHome->path())
{
    setUp();
}

RunningApp::RunningApp(const QString& home)
    : m_home(home)
{
    // Creates the folder if it is missing; whatever is already in it stays.
    m_home.mkpath(QStringLiteral("."));
    setUp();
}

void RunningApp::setUp()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME and XDG_CONFIG_HOME point into the home folder so the program's settings land under
    // configFolder(), where the tests write them before launching.
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    // Dropped so that a videos folder set in the runner's environment cannot send recordings
    // anywhere other than recordingsFolder().
    environment.remove(QStringLiteral("XDG_VIDEOS_DIR"));
    environment.insert(QStringLiteral("RAVELT_CONTROL_MAP"), m_home.filePath(QStringLiteral("controls.json")));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // stdout and stderr are merged, and output is appended only while an event loop runs, for
    // example inside QTest::qWaitFor, so output() can lag until the next wait.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += QString::fromUtf8(m_process.readAll()); });
}

RunningApp::~RunningApp()
{
    // The process is killed and reaped before the QProcess member is destroyed, so a test that
    // fails midway never leaves the program running.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool RunningApp::launch()
{
    // A map left by an earlier run is removed first; otherwise start() and waitForControl() could
    // succeed on the old program's controls.
    QFile::remove(m_home.filePath(QStringLiteral("controls.json")));
    m_process.start(QStringLiteral(RAVELT_PROGRAM), {});
    return m_process.waitForStarted();
}

bool RunningApp::start()
{
    if (!launch())
        return false;
    // The program counts as started only once its tray rectangle appears in the map, or the call
    // fails after 15 s.
    return QTest::qWaitFor([&] { return trayGeometry().has_value(); }, 15000);
}

bool RunningApp::terminate(int limitMilliseconds)
{
    ::kill(pid_t(m_process.processId()), SIGTERM);
    const bool ended = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, limitMilliseconds);
    // False if the limit passed, if the program died from a signal or crashed, or if it exited
    // with a non-zero status.
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QJsonObject RunningApp::map()
{
    QFile file(m_home.filePath(QStringLiteral("controls.json")));
    // A missing or unreadable map, or one that does not parse, gives an empty object, so every
    // query reads as absent, empty or false.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::optional<QRect> RunningApp::control(const QString& name)
{
    const QJsonValue value = map().value(QStringLiteral("controls")).toObject().value(name);
    // Only a name missing from "controls" counts as not shown.
    if (value.isUndefined())
        return std::nullopt;
    return rectOf(value);
}

bool RunningApp::waitForControl(const QString& name, int limitMilliseconds)
{
    return QTest::qWaitFor([&] { return control(name).has_value(); }, limitMilliseconds);
}

bool RunningApp::waitUntilSettled(const QString& name)
{
    // Polls every 250 ms and counts the control as settled once two reads in a row give the same
    // rectangle. If it moves at the first poll and then stays, the second poll returns true after
    // about 500 ms; a control that keeps moving or never appears fails after 5 s.
    std::optional<QRect> last = control(name);
    return QTest::qWaitFor([&] {
        QTest::qWait(250);
        const std::optional<QRect> now = control(name);
        const bool settled = now && now == last;
        last = now;
        return settled;
    }, 5000);
}

QString RunningApp::state()
{
    return map().value(QStringLiteral("state")).toString();
}

bool RunningApp::panelVisible()
{
    return map().value(QStringLiteral("panelVisible")).toBool();
}

double RunningApp::pixelsPerPoint()
{
    // Without a value in the map, one pixel per point is assumed.
    return map().value(QStringLiteral("pixelsPerPoint")).toDouble(1);
}

std::optional<QRect> RunningApp::trayGeometry()
{
    const QJsonValue value = map().value(QStringLiteral("tray")).toObject().value(QStringLiteral("geometry"));
    if (value.isUndefined())
        return std::nullopt;
    return rectOf(value);
}

QString RunningApp::trayToolTip()
{
    return map().value(QStringLiteral("tray")).toObject().value(QStringLiteral("toolTip")).toString();
}

bool RunningApp::click(const QString& name)
{
    const std::optional<QRect> rect = control(name);
    if (!rect)
        return false;
    // True means only that the control was listed; whether the click took effect is left to the
    // caller's next wait.
    clickAt(rect->center());
    return true;
}

void RunningApp::clickAt(const QPoint& point)
{
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

bool RunningApp::openPanel()
{
    const std::optional<QRect> tray = trayGeometry();
    if (!tray)
        return false;
    clickAt(tray->center());
    // Open means both that the panel flag is set and that its rectangle is listed, so the caller
    // can read it at once.
    return QTest::qWaitFor([&] { return panelVisible() && control(QStringLiteral("menuBarPanel")); }, 5000);
}

} // namespace ravelt::test

namespace ravelt::test {

QString RunningApp::startRecordingOfDrawnArea(const QRect& area)
{
    if (!openPanel())
        return QStringLiteral("the panel did not open from the tray item");
    const std::optional<QRect> header = control(QStringLiteral("contentSelection"));
    if (!header)
        return QStringLiteral("the panel has no content-selection button");
    // The mode list from the chevron, then the main part of the button (offsets in points).
    const double scale = pixelsPerPoint();
    // 16 points in from the right edge is the chevron; at 2 pixels per point that is 32 pixels
    // left of the button's right edge.
    clickAt(QPoint(header->right() - int(16 * scale), header->center().y()));
    if (!waitForControl(QStringLiteral("selectAreaMode")) || !waitUntilSettled(QStringLiteral("selectAreaMode")))
        return QStringLiteral("the list of modes did not open");
    if (!click(QStringLiteral("selectAreaMode")))
        return QStringLiteral("the list of modes closed again");
    // The list must be gone before the main part of the button is clicked, or the click would land
    // on the list instead.
    if (!QTest::qWaitFor([&] { return !control(QStringLiteral("selectAreaMode")); }, 5000))
        return QStringLiteral("the list of modes did not close");
    clickAt(QPoint(header->left() + int(60 * scale), header->center().y()));
    // The panel goes, and the overlay takes the keyboard and the pointer.
    if (!QTest::qWaitFor([&] { return !panelVisible(); }, 5000))
        return QStringLiteral("the panel stayed open for the area selection");
    // The overlay is taken to be up once another client can no longer grab the keyboard and
    // pointer.
    if (!QTest::qWaitFor([&] { return !anotherClientCanGrabKeyboardAndPointer(); }, 10000))
        return QStringLiteral("the area selection did not come up");

    // Each step handled before the next, so that the corners are taken to the pixel.
    xdotool({"mousemove", QString::number(area.left()), QString::number(area.top()), "mousedown", "1"});
    QTest::qWait(300);
    // The drag passes through the centre and ends at left + width, one pixel past QRect::right():
    // for a left of 100 and a width of 640, that is 740.
    xdotool({"mousemove", QString::number(area.center().x()), QString::number(area.center().y()), "mousemove",
             QString::number(area.left() + area.width()), QString::number(area.top() + area.height())});
    QTest::qWait(300);
    xdotool({"mouseup", "1"});
    // Return confirms the drawn area and leads to the overlay.
    xdotool({"key", "Return"});

    return startRecordingFromTheOverlay();
}

QString RunningApp::startRecordingFromTheOverlay()
{
    // Shown by Qt is not yet mapped by the X server: a click at once may land beneath it.
    if (!waitForControl(QStringLiteral("startRecordingButton"), 15000)
        || !waitUntilSettled(QStringLiteral("startRecordingButton")))
        return QStringLiteral("the recording overlay did not come up");
    if (!click(QStringLiteral("startRecordingButton")))
        return QStringLiteral("the recording overlay went away");
    if (!QTest::qWaitFor([&] { return state() == QStringLiteral("recording"); }, 15000))
        return QStringLiteral("the recording did not start");
    return {};
}

QString RunningApp::chooseDisplayInPicker()
{
    // The main part of the content-selection button, in the picking mode a new home starts
    // with (offset in points); once more should the panel have closed before it took the click.
    const double scale = pixelsPerPoint();
    // At most two tries, and none once the picker's display list is shown; the panel is reopened
    // if it closed before taking the click.
    for (int attempt = 0; attempt < 2 && !control(QStringLiteral("displays")); ++attempt) {
        if (!panelVisible() && !openPanel())
            return QStringLiteral("the panel did not open from the tray item");
        if (!waitUntilSettled(QStringLiteral("contentSelection")))
            return QStringLiteral("the panel has no content-selection button");
        const std::optional<QRect> header = control(QStringLiteral("contentSelection"));
        // The button vanished between the settle and this read; the next try starts again from the
        // panel.
        if (!header)
            continue;
        clickAt(QPoint(header->left() + int(60 * scale), header->center().y()));
        // The result is not needed here, because the loop condition reads the map again.
        waitForControl(QStringLiteral("displays"), 10000);
    }
    if (!control(QStringLiteral("displays")))
        return QStringLiteral("the picker did not come up with its displays");
    // The picker is placed beside the panel once shown, and its first item's picture lies past
    // the list's spacing: clicked again while the picker stays.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!waitUntilSettled(QStringLiteral("displays")) || !waitUntilSettled(QStringLiteral("share")))
            break;
        const std::optional<QRect> displays = control(QStringLiteral("displays"));
        if (!displays)
            break;
        // 60 by 40 points in from the list's top-left corner lands on the first item's picture,
        // past the list's spacing.
        clickAt(displays->topLeft() + QPoint(int(60 * scale), int(40 * scale)));
        QTest::qWait(500);
        if (!click(QStringLiteral("share")))
            break;
        if (waitForControl(QStringLiteral("startRecordingButton"), 5000))
            return {};
    }
    // Also covers a click that worked but whose overlay came late, and any loop that broke off
    // early.
    if (waitForControl(QStringLiteral("startRecordingButton"), 10000))
        return {};
    return QStringLiteral("the display was not chosen");
}

QString RunningApp::startRecordingFromPanel()
{
    // The panel is opened only when it is closed, since a click on the tray item while it is open
    // closes it.
    if (!panelVisible() && !openPanel())
        return QStringLiteral("the panel did not open from the tray item");
    if (!waitForControl(QStringLiteral("startRecording")) || !waitUntilSettled(QStringLiteral("startRecording")))
        return QStringLiteral("the panel has no start row");
    if (!click(QStringLiteral("startRecording")))
        return QStringLiteral("the start row went away");
    if (!QTest::qWaitFor([&] { return state() == QStringLiteral("recording"); }, 15000))
        return QStringLiteral("the recording did not start");
    return {};
}

QString RunningApp::stopRecordingFromPanel()
{
    if (!openPanel())
        return QStringLiteral("the panel did not open from the tray item");
    if (!waitForControl(QStringLiteral("stopRecording")))
        return QStringLiteral("the panel has no stop row");
    if (!click(QStringLiteral("stopRecording")))
        return QStringLiteral("the stop row went away");
    // The recording counts as stopped only once the program reports "idle".
    if (!QTest::qWaitFor([&] { return state() == QStringLiteral("idle"); }, 15000))
        return QStringLiteral("the recording did not stop");
    return {};
}

QStringList RunningApp::recordings() const
{
    QStringList paths;
    const QDir folder(recordingsFolder());
    // Lists regular files only; if the folder does not exist, the list is empty.
    for (const QString& name : folder.entryList(QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

} // namespace ravelt::test
