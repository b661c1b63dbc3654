/*
 * Presents ravelt's own chooser window as the content picker: present checks that the picker is
 * active, raises a window already shown, and checks capture access before starting a main-thread
 * task that lists the shareable content and opens the window. A shared flag, cleared by the
 * destructor, lets that task and the window's callback see whether the controller still exists
 * before touching it. m_presenting covers the time the content is being listed, so a second
 * present meanwhile starts nothing.
 */
#include "platform/picker/ContentPickerController.h"

#include "platform/picker/ContentPickerWindow.h"
#include "platform/capture/ScreenCaptureAccess.h"
#include "platform/capture/ShareableContentProvider.h"
#include "platform/capture/StreamError.h"
#include "platform/core/MainThread.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace ravelt {

ContentPickerController::ContentPickerController(std::shared_ptr<ShareableContentProvider> content,
                                                 std::shared_ptr<ScreenshotProvider> screenshots,
                                                 std::shared_ptr<ScreenCaptureAccess> access)
    : m_content(std::move(content))
    , m_screenshots(std::move(screenshots))
    , m_access(std::move(access))
{
}

ContentPickerController::~ContentPickerController()
{
    *m_alive = false;
    // With the flag cleared above, a pending show task or the window's outcome callback returns
    // without touching this object; deleting a null pointer does nothing.
    delete m_window.data();
}

void ContentPickerController::setDefaultConfiguration(const ContentPickerConfiguration& configuration)
{
    m_configuration = configuration;
}

void ContentPickerController::setActive(bool active)
{
    m_active = active;
    // An inactive picker shows nothing.
    if (!active && m_window)
        m_window->deleteLater();
}

void ContentPickerController::present()
{
    if (!m_active) {
        notifyStartFailure(StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("The picker is not active.")));
        return;
    }
    // A window that reported its outcome is closed and only waits for its deletion.
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // A listing already under way opens the window itself when it completes.
    if (m_presenting)
        return;
    if (m_access && !m_access->preflight()) {
        notifyStartFailure(StreamError::make(StreamErrorCode::userDeclined));
        return;
    }
    m_presenting = true;
    MainThread::startTask([this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
        // The task may run after the controller is gone, so the flag is checked before show
        // touches any member.
        const auto self = alive.lock();
        if (self && *self)
            co_await show();
    });
}

QCoro::Task<> ContentPickerController::show()
{
    const std::weak_ptr<bool> alive = m_alive;
    ShareableContent content;
    try {
        content = co_await m_content->currentContent();
    } catch (const Error& error) {
        // After the await this object may have been destroyed; members are touched only while the
        // flag still holds.
        if (alive.expired() || !*alive.lock())
            co_return;
        m_presenting = false;
        notifyStartFailure(error);
        co_return;
    }
    if (alive.expired() || !*alive.lock())
        co_return;
    // Cleared before the active check so that a later present, once the picker is active again,
    // can start afresh.
    m_presenting = false;
    if (!m_active)
        co_return;
    m_window = new ContentPickerWindow(content, m_configuration, m_screenshots, [this, alive](ContentFilterRef filter) {
        if (alive.expired() || !*alive.lock())
            return;
        if (filter)
            notifyChosen(filter);
        else
            notifyCancelled();
    });
    // Centred on the screen the user is at, not where the window manager would put it.
    if (const QScreen* screen = QGuiApplication::screenAt(QCursor::pos()) ?: QGuiApplication::primaryScreen())
        m_window->centreIn(screen->availableGeometry());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace ravelt
