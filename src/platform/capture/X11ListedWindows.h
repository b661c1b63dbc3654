#pragma once

#include "platform/capture/ShareableContent.h"
#include "platform/capture/XcbConnection.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ravelt {

// The windows one connection has listed, each with an instance number of its own for as long
// as it stays open. X gives a closed window's id to windows made later, so the id alone would
// take a newcomer for the window the user chose; the connection is told of each listed
// window's destruction instead, and a window that took the id of a closed one is numbered
// anew. Used on the connection's thread only.
class X11ListedWindows {
public:
    using ClosedHandler = std::function<void()>;

    explicit X11ListedWindows(XcbConnection& connection);
    // Closes every window it still follows: once the connection is gone, nothing tells when
    // they close.
    ~X11ListedWindows();
    X11ListedWindows(const X11ListedWindows&) = delete;
    X11ListedWindows& operator=(const X11ListedWindows&) = delete;

    // The instance of a window about to be read: called before its properties are read, so
    // that its destruction from then on is seen, and what is read belongs to this instance.
    uint64_t follow(xcb_window_t window);
    // A followed window turned out to be gone.
    void close(xcb_window_t window);
    bool isOpen(const ShareableWindow& window) const;
    // `closed` is posted to the main thread when the window closes, at once when it is not
    // open, unless the handler has gone by then.
    void watch(const ShareableWindow& window, std::weak_ptr<ClosedHandler> closed);

    // Handles the events the connection has received: destroyed windows are closed.
    void processEvents();
    // Waits until the X server has sent every event of what it did before now, then handles them.
    void catchUp();

    // Posts `closed` to the main thread, where it runs unless the handler has gone by then.
    static void tell(const std::weak_ptr<ClosedHandler>& closed);

private:
    struct Listed {
        uint64_t instance;
        std::vector<std::weak_ptr<ClosedHandler>> watchers;
    };

    XcbConnection& m_connection;
    std::unordered_map<xcb_window_t, Listed> m_windows;
};

} // namespace ravelt
