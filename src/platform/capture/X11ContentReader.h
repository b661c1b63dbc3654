#pragma once

#include "platform/capture/ShareableContent.h"
#include "platform/capture/XcbConnection.h"

namespace ravelt {

// A rectangle in the root window's pixels, origin at its top-left corner.
struct RootRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    RootRect intersected(const RootRect& other) const;
    bool operator==(const RootRect&) const = default;
};

// Reads displays and windows from the X server and converts between the model's global
// points (bottom-left origin of the primary display) and root pixels.
class X11ContentReader {
public:
    explicit X11ContentReader(XcbConnection& connection);

    ShareableContent readContent();
    QList<ShareableDisplay> readDisplays();

    // Root pixels of a display or window frame, from model coordinates.
    RootRect rootRectOf(const Rect& modelFrame);
    Rect modelRectOf(const RootRect& rootRect);

private:
    struct Monitor {
        uint32_t id;
        QString name;
        RootRect rect;
        bool primary;
    };
    QList<Monitor> readMonitors();
    RootRect primaryRect();
    std::optional<ShareableWindow> readWindow(xcb_window_t client, const QList<Monitor>& monitors,
                                              uint32_t currentDesktop, xcb_window_t activeWindow);
    ShareableWindow backgroundWindow(const QList<ShareableDisplay>& displays);
    WindowRole roleOf(xcb_window_t client, const RootRect& frame, const QList<Monitor>& monitors);

    XcbConnection& m_connection;
    std::optional<RootRect> m_primary;
};

} // namespace ravelt
