/*
 * Serves a fixed content list and simulates windows closing. Watchers are kept by window through
 * weak pointers and are told through MainThread::post, either when their window closes or at once
 * if it had already closed.
 */
#include "FakeShareableContentProvider.h"

#include "platform/core/MainThread.h"

namespace ravelt {

QCoro::Task<ShareableContent> FakeShareableContentProvider::currentContent()
{
    // Counted before the armed error is thrown, so failed listings count too.
    ++callCount;
    if (error)
        throw *error;
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    co_return ShareableContent(content);
}

QCoro::Task<bool> FakeShareableContentProvider::isOpen(ShareableWindow window)
{
    co_return !closedWindows.contains(window);
}

std::shared_ptr<void> FakeShareableContentProvider::watchWindow(const ShareableWindow& window,
                                                                std::function<void()> closed)
{
    // The returned shared_ptr is the handler's only owner, and the provider keeps just weak
    // pointers. Dropping the returned token therefore cancels a notice that is posted but not yet
    // run.
    auto handler = std::make_shared<std::function<void()>>(std::move(closed));
    if (closedWindows.contains(window))
        tell(handler);
    else
        m_watches.push_back({window, handler});
    return handler;
}

void FakeShareableContentProvider::closeWindow(const ShareableWindow& window)
{
    closedWindows.append(window);
    // Matching watches are told and removed in the same pass, so each handler hears of a close at
    // most once.
    std::erase_if(m_watches, [&](const Watch& watch) {
        if (!(watch.window == window))
            return false;
        tell(watch.closed);
        return true;
    });
}

void FakeShareableContentProvider::tell(const std::weak_ptr<std::function<void()>>& closed)
{
    // The lock runs when the posted task runs, so a handler whose token was dropped meanwhile is
    // skipped.
    MainThread::post([closed] {
        if (const std::shared_ptr<std::function<void()>> handler = closed.lock())
            (*handler)();
    });
}

} // namespace ravelt
