/*
 * Creates the settings window lazily and presents it. m_window is a QPointer, so it reads null
 * again if the window is destroyed elsewhere, and the next show() then builds a new one. The
 * destructor deletes only a window that is still alive.
 */
#include "windows/SettingsWindowPresenter.h"

#include "windows/SettingsView.h"
#include "windows/UlvinWindowPresenter.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>

namespace ravelt {

SettingsWindowPresenter::SettingsWindowPresenter(SettingsStore& settings, UpdaterService& updaterService,
                                                 GlobalShortcuts& shortcuts, std::shared_ptr<Workspace> workspace,
                                                 UlvinWindowPresenter& windowPresenter, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_updaterService(updaterService)
    , m_shortcuts(shortcuts)
    , m_workspace(std::move(workspace))
    , m_windowPresenter(windowPresenter)
{
}

SettingsWindowPresenter::~SettingsWindowPresenter()
{
    delete m_window;
}

void SettingsWindowPresenter::show()
{
    const bool made = !m_window;
    if (made) {
        m_window = new SettingsView(m_settings, m_updaterService, m_shortcuts, m_workspace, m_windowPresenter);
        // CustomizeWindowHint with only the title and close hints leaves out the minimise and
        // maximise buttons.
        m_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        m_window->setWindowTitle(tr("ravelt Settings"));
    }
    // It opens where the user works: on the screen of the panel it was asked from, else of the
    // pointer; a closed window that is there already keeps its place.
    const QWidget* active = QApplication::activeWindow();
    // The active window is skipped when it is the settings window itself; the pointer's screen is
    // used instead.
    const QScreen* screen = active && active != m_window ? active->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The window is recentred on its first show, or when its hidden centre lies on a different
    // screen from the target. A window that is already visible is never moved.
    if (screen
        && (made || (!m_window->isVisible() && QGuiApplication::screenAt(m_window->geometry().center()) != screen))) {
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace ravelt
