#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace ravelt::test {

// The ravelt program running in the test desktop with a home folder of its own, so that its
// settings, first-run state and recordings start empty. It reports where its controls are
// (RAVELT_CONTROL_MAP), so that the test can click them with real input.
class RunningApp {
public:
    // In a temporary home folder, removed afterwards.
    RunningApp();
    // In the given home folder, which stays.
    explicit RunningApp(const QString& home);
    ~RunningApp();

    QString home() const { return m_home.path(); }
    QString configFolder() const { return m_home.filePath(QStringLiteral(".config/ravelt")); }
    // Where recordings go by default: the videos folder of the home folder.
    QString recordingsFolder() const { return m_home.filePath(QStringLiteral("Videos/ravelt")); }

    // Starts the program and waits until its tray item is on screen.
    bool start();
    // Starts the program and returns at once; false when it could not be started.
    bool launch();
    // SIGTERM, then the wait for the end; true when it ended by itself with status 0.
    bool terminate(int limitMilliseconds = 30000);
    QProcess& process() { return m_process; }
    QString output() const { return m_output; }

    QJsonObject map();
    // Places are in the X server's pixels; the primary screen's pixels per point.
    std::optional<QRect> control(const QString& name);
    double pixelsPerPoint();
    // Waits until the control is shown; false after the limit.
    bool waitForControl(const QString& name, int limitMilliseconds = 10000);
    // Waits until the control stays in one place (an animation has ended).
    bool waitUntilSettled(const QString& name);
    QString state();
    bool panelVisible();
    std::optional<QRect> trayGeometry();
    QString trayToolTip();

    // A real click at the control's centre (false when it is not shown), or at a point.
    bool click(const QString& name);
    void clickAt(const QPoint& point);
    // Opens the panel from the tray item; false when it did not show.
    bool openPanel();

    // What a user does to record an area: the tray item, "Select Area..." in the panel, the
    // area drawn with the pointer and Return, "Start Recording" in the overlay. Empty when the
    // recording runs, else the step that failed.
    QString startRecordingOfDrawnArea(const QRect& area);
    // What a user does to record a display: the tray item, "Pick Content..." in the panel, the
    // first display in the picker and its Record button. Empty when the display is chosen (the
    // recording overlay shows), else the step that failed.
    QString chooseDisplayInPicker();
    // The tray item unless the panel is open, then "Start Recording" in the panel; empty when
    // the recording runs.
    QString startRecordingFromPanel();
    // "Start Recording" in the overlay that follows the choice of content; empty when the
    // recording runs, else the step that failed.
    QString startRecordingFromTheOverlay();
    // The tray item, then "Stop Recording" in the panel; empty when the recording is saved.
    QString stopRecordingFromPanel();
    // The files in the recordings folder, with their paths.
    QStringList recordings() const;

private:
    void setUp();

    std::unique_ptr<QTemporaryDir> m_temporaryHome;
    QDir m_home;
    QProcess m_process;
    QString m_output;
};

} // namespace ravelt::test
