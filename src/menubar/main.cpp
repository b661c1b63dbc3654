#include "menubar/ControlMap.h"
#include "menubar/QuillenframerApp.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/TerminationSignals.h"
#include "resources/IconLibrary.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

using namespace ravelt;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ravelt"));
    QApplication::setDesktopFileName(QStringLiteral("ravelt"));
    QApplication::setWindowIcon(IconLibrary::icon(QStringLiteral("AppIcon"), QColor()));
    // A tray application: closing its last window leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);

    QuillenframerApp app(RecorderViewModel::Environment::system(), GlobalShortcuts::shared());
    // exit(), not quit(): quit() first closes every window, and the windows that delete
    // themselves on close would be gone before their owners.
    QObject::connect(&app, &QuillenframerApp::readyToQuit, &application, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);

    const auto terminate = [&app] {
        MainThread::startTask([&app] { return app.terminate(); });
    };
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, terminate);
    // The session ends: a running recording is saved while the session manager waits.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) {
        if (app.viewModel().state() == RecorderViewModel::RecordingState::idle)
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
    QApplication::exec();
    // Windows let go of on the way out are deleted while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
