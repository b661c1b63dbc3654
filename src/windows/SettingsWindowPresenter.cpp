#include "windows/SettingsWindowPresenter.h"

#include "windows/SettingsView.h"
#include "windows/UlvinWindowPresenter.h"

#include <QGuiApplication>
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
    if (!m_window) {
        m_window = new SettingsView(m_settings, m_updaterService, m_shortcuts, m_workspace, m_windowPresenter);
        m_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        m_window->setWindowTitle(tr("ravelt Settings"));
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), m_window->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace ravelt
