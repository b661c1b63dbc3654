#include "platform/capture/X11ShareableContentProvider.h"

#include "platform/capture/StreamError.h"
#include "platform/capture/X11ContentReader.h"
#include "platform/capture/X11ListedWindows.h"
#include "platform/core/MainThread.h"

#include <QSocketNotifier>

namespace ravelt {

struct X11ShareableContentProvider::Session {
    XcbConnection connection;
    X11ListedWindows listed{connection};
};

X11ShareableContentProvider::X11ShareableContentProvider() = default;

X11ShareableContentProvider::~X11ShareableContentProvider()
{
    m_events.reset();
    m_queue.sync([this] { m_session.reset(); });
}

void X11ShareableContentProvider::endSessionIfLost()
{
    if (!m_session || !m_session->connection.hasError())
        return;
    m_session.reset();
    QMetaObject::invokeMethod(&m_mainThreadContext, [this] { followEvents(-1); }, Qt::QueuedConnection);
}

ShareableContent X11ShareableContentProvider::readNow(const QList<Screen>& screens)
{
    endSessionIfLost();
    if (!m_session) {
        m_session = std::make_unique<Session>();
        const int descriptor = xcb_get_file_descriptor(m_session->connection.get());
        QMetaObject::invokeMethod(
            &m_mainThreadContext, [this, descriptor] { followEvents(descriptor); }, Qt::QueuedConnection);
    }
    m_session->listed.processEvents();
    ShareableContent content = X11ContentReader(m_session->connection, screens, &m_session->listed).readContent();
    if (m_session->connection.hasError()) {
        endSessionIfLost();
        throw StreamError::make(StreamErrorCode::connectionLost);
    }
    // A window destroyed while it was read is closed before anyone can choose it.
    m_session->listed.processEvents();
    return content;
}

QCoro::Task<ShareableContent> X11ShareableContentProvider::currentContent()
{
    // Captured by reference: it outlives the wait in this frame, and g++ 12 destroys a lambda
    // holding a copy twice when the lambda is a temporary of the co_await expression.
    const QList<Screen> screens = Screen::screens();
    co_return co_await runOn(m_queue, [this, &screens] { return readNow(screens); });
}

QCoro::Task<bool> X11ShareableContentProvider::isOpen(ShareableWindow window)
{
    co_return co_await runOn(m_queue, [this, &window] {
        if (!m_session)
            return false;
        // A window closed just before this call counts as closed, however soon its id was taken.
        m_session->listed.catchUp();
        endSessionIfLost();
        return m_session && m_session->listed.isOpen(window);
    });
}

std::shared_ptr<void> X11ShareableContentProvider::watchWindow(const ShareableWindow& window,
                                                               std::function<void()> closed)
{
    auto handler = std::make_shared<X11ListedWindows::ClosedHandler>(std::move(closed));
    m_queue.async([this, window, watcher = std::weak_ptr<X11ListedWindows::ClosedHandler>(handler)] {
        if (!m_session) {
            X11ListedWindows::tell(watcher);
            return;
        }
        m_session->listed.processEvents();
        m_session->listed.watch(window, watcher);
    });
    return handler;
}

void X11ShareableContentProvider::processEvents()
{
    if (!m_session)
        return;
    m_session->listed.processEvents();
    endSessionIfLost();
}

void X11ShareableContentProvider::followEvents(int descriptor)
{
    m_events.reset();
    if (descriptor < 0)
        return;
    m_events = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(m_events.get(), &QSocketNotifier::activated, &m_mainThreadContext, [this] {
        // Off until the queue has read what came, which would wake this again and again.
        m_events->setEnabled(false);
        m_queue.async([this] {
            processEvents();
            QMetaObject::invokeMethod(
                &m_mainThreadContext,
                [this] {
                    if (m_events)
                        m_events->setEnabled(true);
                },
                Qt::QueuedConnection);
        });
    });
}

} // namespace ravelt
