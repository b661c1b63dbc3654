#pragma once

#include "platform/capture/XcbConnection.h"

namespace ravelt {

// Keeps the pixels of every top-level window, covered parts included, while it lives:
// Composite redirects the root's children automatically, so the screen looks as before.
// Redirection seeds a window's pixmap with what the screen showed in its place, so every
// window and frame is asked to repaint its own pixels over that.
class X11WindowContentKeeper {
public:
    // Throws a stream Error (failedToStart) when the server lacks Composite.
    explicit X11WindowContentKeeper(XcbConnection& connection);
    ~X11WindowContentKeeper();
    X11WindowContentKeeper(const X11WindowContentKeeper&) = delete;
    X11WindowContentKeeper& operator=(const X11WindowContentKeeper&) = delete;

private:
    XcbConnection& m_connection;
};

} // namespace ravelt
