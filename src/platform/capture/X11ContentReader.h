#pragma once

#include "platform/capture/ShareableContent.h"
#include "platform/capture/X11ListedWindows.h"
#include "platform/capture/XcbConnection.h"
#include "platform/core/Screen.h"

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

// The pixels of `area` under a rectangle given in points at `scale` pixels per point, with its
// origin at the area's top-left corner. This is where the capture path turns points into X
// pixels. Sides and origin are rounded to whole pixels; a rectangle that runs past the area's
// edge by the rounding of its even sides is moved back inside, so that it keeps the size it was
// labelled with and never reads outside the area. Anything further out is cut off.
RootRect pixelsWithin(const RootRect& area, const Rect& points, double scale);

// Reads displays and windows from the X server, with frames in the model's global points
// (bottom-left origin of the primary display). Each monitor is measured with the ratio Qt gives
// its screen, from `screens` (matched by RandR output; the first screen's where none matches,
// 1 without screens). Screens are Qt's, so the caller reads them on the main thread. Windows
// get their instances from `listed` where one is given.
class X11ContentReader {
public:
    explicit X11ContentReader(XcbConnection& connection, QList<Screen> screens = {},
                              X11ListedWindows* listed = nullptr);

    ShareableContent readContent();
    QList<ShareableDisplay> readDisplays();
    // The root pixels of a display; none when it is gone.
    std::optional<RootRect> displayPixels(uint32_t displayID);

    // The application a client window belongs to, from its WM_CLASS and _NET_WM_PID.
    std::optional<ShareableApplication> applicationOf(xcb_window_t client);

private:
    struct Monitor {
        uint32_t id;
        QString name;
        RootRect rect;
        bool primary;
        double scale;
    };
    QList<Monitor> readMonitors();
    const Monitor& primaryOf(const QList<Monitor>& monitors) const;
    const Monitor& monitorAt(const QList<Monitor>& monitors, const RootRect& rect) const;
    Rect modelRectOf(const RootRect& rootRect, const Monitor& measuredOn, const QList<Monitor>& monitors) const;
    QList<ShareableDisplay> displaysOf(const QList<Monitor>& monitors) const;
    std::optional<ShareableWindow> readWindow(xcb_window_t client, const QList<Monitor>& monitors,
                                              uint32_t currentDesktop, xcb_window_t activeWindow);
    ShareableWindow backgroundWindow(const QList<ShareableDisplay>& displays, const QList<Monitor>& monitors);
    WindowRole roleOf(xcb_window_t client, const RootRect& frame, const QList<Monitor>& monitors);

    XcbConnection& m_connection;
    QList<Screen> m_screens;
    X11ListedWindows* m_listed;
};

} // namespace ravelt
