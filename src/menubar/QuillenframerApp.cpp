/*
 * Owns the application's main objects and wires them: the view model, updater, window presenters
 * and the menu bar item. The environment's notifications are wrapped in a counter before the view
 * model receives them, so that quitting can wait for them. Quitting goes through terminate, which
 * finishes any recording within one limit, waits for pending notifications within another, and
 * then emits readyToQuit. The global shortcuts are registered once, after the launch permissions
 * have been requested.
 */
#include "menubar/QuillenframerApp.h"

#include "control/RecordingOverlayCoordinator.h"
#include "engine/CaptureEngine.h"
#include "engine/ShortcutName.h"
#include "menubar/MenuBarExtra.h"
#include "menubar/NotificationsInFlight.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/StandardUpdaterUserDriver.h"
#include "windows/SettingsView.h"
#include "windows/SettingsWindowPresenter.h"
#include "windows/UlvinWindowPresenter.h"
#include "windows/UpdaterService.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTimer>
#include <coroutine>

namespace ravelt {

using State = RecorderViewModel::RecordingState;

namespace {

RecorderViewModel::Environment countingNotifications(RecorderViewModel::Environment environment,
                                                     std::shared_ptr<NotificationsInFlight>& counted)
{
    // Without notifications the environment passes on unchanged and counted stays null, so
    // terminate skips the notification wait.
    if (environment.notifications) {
        // The counter wraps the original and replaces it in the environment, so every notification
        // the view model adds goes through the count.
        counted = std::make_shared<NotificationsInFlight>(std::move(environment.notifications));
        environment.notifications = counted;
    }
    return environment;
}

// Resumes the awaiting coroutine once what was posted to the main thread before has run.
struct AfterPostedWork {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        // await_ready is false, so the coroutine always suspends; the handle is resumed by a task
        // queued behind the work already posted.
        MainThread::post([awaiting] { awaiting.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QuillenframerApp::QuillenframerApp(RecorderViewModel::Environment environment, GlobalShortcuts& shortcuts,
                                   QObject* parent)
    : QObject(parent)
    , m_environment(countingNotifications(std::move(environment), m_notifications))
    , m_shortcuts(shortcuts)
    , m_viewModel(std::make_unique<RecorderViewModel>(m_environment))
    , m_updaterService(
          std::make_unique<UpdaterService>(std::make_shared<StandardUpdaterUserDriver>(m_environment.workspace)))
    , m_windowPresenter(std::make_unique<UlvinWindowPresenter>(*m_environment.defaults, m_environment.workspace))
    , m_settingsWindow(std::make_unique<SettingsWindowPresenter>(m_viewModel->settings(), *m_updaterService,
                                                                 m_shortcuts, m_environment.workspace,
                                                                 *m_windowPresenter))
{
    MenuBarView::Actions actions;
    actions.openSettings = [this] { openSettings(); };
    actions.showOnboarding = [this] { showOnboarding(); };
    actions.showAbout = [this] { showAbout(); };
    actions.quit = [this] {
        m_logger.info("Quitting at the user's request");
        // The QPointer makes the task do nothing if the application object has gone before it
        // runs.
        MainThread::startTask([self = QPointer<QuillenframerApp>(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->terminate();
        });
    };
    m_menuBarExtra = std::make_unique<MenuBarExtra>(*m_viewModel, m_environment.workspace, std::move(actions));
    // Cleared again in the destructor before the menu bar item is destroyed, so the overlay never
    // keeps a pointer to a deleted item.
    m_viewModel->recordingOverlay().setStatusItemLocator(m_menuBarExtra.get());
}

QuillenframerApp::~QuillenframerApp()
{
    m_viewModel->recordingOverlay().setStatusItemLocator(nullptr);
    m_menuBarExtra.reset();
}

void QuillenframerApp::applicationDidFinishLaunching()
{
    m_windowPresenter->showOnboardingIfNeeded(appAccessConfiguration());
}

QCoro::Task<> QuillenframerApp::runLaunchTasks()
{
    // The object may be destroyed while permissions are requested; then the shortcuts are not
    // registered.
    QPointer<QuillenframerApp> self(this);
    co_await m_viewModel->requestLaunchPermissions();
    if (self)
        registerShortcuts();
}

void QuillenframerApp::registerShortcuts()
{
    // Later calls return at once, so each handler is registered only once.
    if (m_shortcutsRegistered)
        return;
    m_shortcutsRegistered = true;
    // The handlers hold a QPointer to the view model rather than this, so a key released after the
    // model is gone does nothing.
    const QPointer<RecorderViewModel> model(m_viewModel.get());
    m_shortcuts.onKeyUp(ShortcutName::toggleRecording().name, [model] {
        MainThread::startTask([model]() -> QCoro::Task<> {
            if (model)
                co_await model->toggleRecordingOrSelect();
        });
    });
    m_shortcuts.onKeyUp(ShortcutName::selectContent().name, [model] {
        // Posted to the main thread, where the picker is activated before it is presented.
        MainThread::post([model] {
            if (!model)
                return;
            const std::shared_ptr<ContentPicker>& picker = model->captureEngine().picker();
            picker->setActive(true);
            picker->present();
        });
    });
    m_shortcuts.onKeyUp(ShortcutName::selectArea().name, [model] {
        MainThread::startTask([model]() -> QCoro::Task<> {
            if (model)
                co_await model->startAreaSelection();
        });
    });
}

QCoro::Task<> QuillenframerApp::terminate()
{
    // A repeated quit while terminating returns at once, so readyToQuit is emitted only once.
    if (m_terminating)
        co_return;
    m_terminating = true;
    QPointer<QuillenframerApp> self(this);
    // The chooser's window belongs to a picker that outlives the application object, and a
    // window must go while the application does.
    m_viewModel->captureEngine().picker()->setActive(false);
    // A recording that has just been saved is still being ended until the user is told.
    if (m_viewModel->state() != State::idle || m_viewModel->isEndingRecording()) {
        m_logger.info("Saving the recording before quitting");
        // Returns when the stop has ended or at finishRecordingLimit, whichever comes first; the
        // state is checked again afterwards so that a timeout is logged.
        co_await finishRecording();
        if (!self)
            co_return;
        if (m_viewModel->state() != State::idle || m_viewModel->isEndingRecording())
            m_logger.error("The recording was not saved within %lld seconds; quitting all the same",
                           static_cast<long long>(finishRecordingLimit.count()));
        // The notification of the outcome is posted to the main thread; once that has run, it
        // is on its way and counted.
        co_await AfterPostedWork();
        if (!self)
            co_return;
        // With nothing pending, readyToQuit follows at once; otherwise the wait ends at settled or
        // at notificationsLimit, whichever comes first.
        if (m_notifications && m_notifications->count() > 0) {
            // A local shared_ptr keeps the counter alive for the wait even if this object is
            // destroyed meanwhile.
            const std::shared_ptr<NotificationsInFlight> notifications = m_notifications;
            co_await qCoro(notifications.get(), &NotificationsInFlight::settled,
                           std::chrono::milliseconds(notificationsLimit));
            if (!self)
                co_return;
        }
    }
    // Also reached directly when nothing was recording, which skips both waits.
    emit readyToQuit();
}

QCoro::Task<> QuillenframerApp::finishRecording()
{
    const QPointer<RecorderViewModel> model(m_viewModel.get());
    // The stop runs as a task of its own, so that the wait for it can end at the limit.
    auto stopped = std::make_shared<QTimer>();
    stopped->setSingleShot(true);
    MainThread::startTask([model, stopped]() -> QCoro::Task<> {
        if (model && model->state() == State::recording)
            co_await model->stopRecording();
        // A stop in progress ends once its notification has been sent, after the state went idle.
        while (model && model->isEndingRecording())
            co_await qCoro(model.data(), &RecorderViewModel::isEndingRecordingChanged);
        // A zero delay fires timeout from the event loop, which ends the wait below.
        stopped->start(0);
    });
    // The caller reads the state itself afterwards, since this returns the same way whether the
    // stop ended or the limit passed.
    co_await qCoro(stopped.get(), &QTimer::timeout, std::chrono::milliseconds(finishRecordingLimit));
}

void QuillenframerApp::openSettings()
{
    m_settingsWindow->show();
}

void QuillenframerApp::showOnboarding()
{
    m_windowPresenter->showOnboarding(appAccessConfiguration());
}

void QuillenframerApp::showAbout()
{
    m_windowPresenter->showAbout(appAccessConfiguration());
}

} // namespace ravelt
