#include "platform/capture/X11ListedWindows.h"

#include "platform/core/MainThread.h"

#include <atomic>

namespace ravelt {

namespace {

// Shared by every connection, so that no two windows listed in this process share a number.
std::atomic<uint64_t> lastInstance{0};

} // namespace

X11ListedWindows::X11ListedWindows(XcbConnection& connection)
    : m_connection(connection)
{
}

X11ListedWindows::~X11ListedWindows()
{
    for (const auto& [window, listed] : m_windows)
        for (const std::weak_ptr<ClosedHandler>& closed : listed.watchers)
            tell(closed);
}

uint64_t X11ListedWindows::follow(xcb_window_t window)
{
    const auto found = m_windows.find(window);
    if (found != m_windows.end())
        return found->second.instance;
    // Its destruction is sent to this connection from now on; a window already gone answers
    // with an error, and the caller's reading then finds it gone too.
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection.get(), window, XCB_CW_EVENT_MASK, &structure);
    const uint64_t instance = ++lastInstance;
    m_windows.emplace(window, Listed{instance, {}});
    return instance;
}

void X11ListedWindows::close(xcb_window_t window)
{
    const auto found = m_windows.find(window);
    if (found == m_windows.end())
        return;
    const std::vector<std::weak_ptr<ClosedHandler>> watchers = std::move(found->second.watchers);
    m_windows.erase(found);
    for (const std::weak_ptr<ClosedHandler>& closed : watchers)
        tell(closed);
}

bool X11ListedWindows::isOpen(const ShareableWindow& window) const
{
    const auto found = m_windows.find(window.windowID);
    return found != m_windows.end() && found->second.instance == window.instance;
}

void X11ListedWindows::watch(const ShareableWindow& window, std::weak_ptr<ClosedHandler> closed)
{
    if (!isOpen(window)) {
        tell(closed);
        return;
    }
    std::vector<std::weak_ptr<ClosedHandler>>& watchers = m_windows.at(window.windowID).watchers;
    std::erase_if(watchers, [](const std::weak_ptr<ClosedHandler>& watcher) { return watcher.expired(); });
    watchers.push_back(std::move(closed));
}

void X11ListedWindows::processEvents()
{
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(m_connection.get())}) {
        // Errors are those of windows gone before they were followed; other events of the
        // structure are of no interest.
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY)
            close(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
    }
}

void X11ListedWindows::catchUp()
{
    xcb_connection_t* c = m_connection.get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    processEvents();
}

void X11ListedWindows::tell(const std::weak_ptr<ClosedHandler>& closed)
{
    // Not locked here: the handler is only ever run, and let go of, on the main thread.
    if (closed.expired())
        return;
    MainThread::post([closed] {
        if (const std::shared_ptr<ClosedHandler> handler = closed.lock())
            (*handler)();
    });
}

} // namespace ravelt
