#include "platform/capture/X11ShareableContentProvider.h"

#include "platform/capture/StreamError.h"
#include "platform/capture/X11ContentReader.h"
#include "platform/core/MainThread.h"

namespace ravelt {

X11ShareableContentProvider::X11ShareableContentProvider() = default;

X11ShareableContentProvider::~X11ShareableContentProvider()
{
    m_queue.sync([this] { m_connection.reset(); });
}

ShareableContent X11ShareableContentProvider::readNow(const QList<Screen>& screens)
{
    if (m_connection && m_connection->hasError())
        m_connection.reset();
    if (!m_connection)
        m_connection = std::make_unique<XcbConnection>();
    ShareableContent content = X11ContentReader(*m_connection, screens).readContent();
    if (m_connection->hasError()) {
        m_connection.reset();
        throw StreamError::make(StreamErrorCode::connectionLost);
    }
    return content;
}

QCoro::Task<ShareableContent> X11ShareableContentProvider::currentContent()
{
    // Captured by reference: it outlives the wait in this frame, and g++ 12 destroys a lambda
    // holding a copy twice when the lambda is a temporary of the co_await expression.
    const QList<Screen> screens = Screen::screens();
    co_return co_await runOn(m_queue, [this, &screens] { return readNow(screens); });
}

} // namespace ravelt
