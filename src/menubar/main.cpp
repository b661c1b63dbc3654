#include "menubar/ControlMap.h"
#include "menubar/MenuBarExtra.h"
#include "menubar/QuillenframerApp.h"
#include "platform/capture/CaptureServices.h"
#include "platform/core/AppInfo.h"
#include "platform/core/MainThread.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DBusNotifications.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/LinuxWorkspace.h"
#include "platform/desktop/ProcessExitLog.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/devices/MicrophoneAccess.h"
#include "resources/IconLibrary.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <cstring>

using namespace ravelt;

namespace {

// The desktop's services, made once here and handed to everything that needs them.
RecorderViewModel::Environment systemEnvironment()
{
    RecorderViewModel::Environment environment;
    environment.defaults = &UserDefaults::standard();
    environment.captureServices = CaptureServices::system();
    environment.microphoneAccess = MicrophoneAccess::pulseAudio();
    environment.notifications = std::make_shared<DBusNotifications>();
    environment.workspace = std::make_shared<LinuxWorkspace>();
    return environment;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    ProcessExitLog::install();
    QApplication::setApplicationName(QStringLiteral("ravelt"));
    QApplication::setDesktopFileName(QStringLiteral("ravelt"));
    const Logger logger(QStringLiteral("main"));

    // One ravelt per session: a second launch opens the running one's panel and ends, before it
    // has made a tray item or taken a shortcut.
    SingleInstance instance(QDBusConnection::sessionBus(),
                            AppInfo::bundleIdentifier().value_or(AppInfo::defaultBundleIdentifier()));
    if (instance.claim() == SingleInstance::Claim::taken) {
        logger.info("ravelt already runs: opening its panel");
        const int status = instance.activateOwner() ? 0 : 1;
        ProcessExitLog::mainReturned(status);
        return status;
    }

    QApplication::setWindowIcon(IconLibrary::icon(QStringLiteral("AppIcon"), QColor()));
    // A tray application: closing its last window leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);

    QuillenframerApp app(systemEnvironment(), GlobalShortcuts::shared());
    // exit(), not quit(): quit() first closes every window, and the windows that delete
    // themselves on close would be gone before their owners.
    QObject::connect(&app, &QuillenframerApp::readyToQuit, &application, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
                     [&app] { app.menuBarExtra().openPanel(); });

    const auto terminate = [&app] {
        MainThread::startTask([&app] { return app.terminate(); });
    };
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, [&](int signalNumber) {
        logger.info("Quitting on signal %d (%s)", signalNumber, strsignal(signalNumber));
        terminate();
    });
    // The session ends: a running recording is saved while the session manager waits.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) {
        logger.info("The desktop session is ending");
        const RecorderViewModel& model = app.viewModel();
        if (model.state() == RecorderViewModel::RecordingState::idle && !model.isEndingRecording())
            return;
        terminate();
        QEventLoop loop;
        QObject::connect(&app, &QuillenframerApp::readyToQuit, &loop, &QEventLoop::quit);
        loop.exec();
    });

    std::unique_ptr<ControlMap> controlMap;
    if (const QString path = qEnvironmentVariable("RAVELT_CONTROL_MAP"); !path.isEmpty())
        controlMap = std::make_unique<ControlMap>(app, path);

    QTimer::singleShot(0, &app, [&app] {
        app.applicationDidFinishLaunching();
        MainThread::startTask([&app] { return app.runLaunchTasks(); });
    });
    const int status = QApplication::exec();
    // Windows let go of on the way out are deleted while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProcessExitLog::mainReturned(status);
    return 0;
}
