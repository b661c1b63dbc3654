#pragma once

#include "platform/capture/X11ContentReader.h"
#include "platform/capture/XcbConnection.h"

#include <QElapsedTimer>
#include <xcb/render.h>

namespace ravelt {

// Paints the desktop's own background (what shows where no window is) into a picture, for the
// places where a left-out window hides it on screen. Its source, in this order: the wallpaper
// pixmap that wallpaper setters publish on the root window; under a compositing manager
// without one, the single colour the manager fills with, read where the background shows;
// otherwise the root window's background itself (a colour or tile, as xsetroot sets), which
// X offers only by painting it: a window kept off screen with the root's background, whose
// contents Composite keeps, holds it.
class X11DesktopBackground {
public:
    // rootFormat is the Render format of the root visual. Composite must be redirecting the
    // root's children automatically, so the off-screen window has contents.
    X11DesktopBackground(XcbConnection& connection, xcb_render_pictformat_t rootFormat);
    ~X11DesktopBackground();
    X11DesktopBackground(const X11DesktopBackground&) = delete;
    X11DesktopBackground& operator=(const X11DesktopBackground&) = delete;

    // Fills target at (0, 0) with the background of area, in root pixels.
    void paint(xcb_render_picture_t target, const RootRect& area);

private:
    void refreshSource();
    void ensureBackdrop();
    std::optional<xcb_render_color_t> colourWhereBackgroundShows();

    XcbConnection& m_connection;
    xcb_render_pictformat_t m_rootFormat;
    QElapsedTimer m_sourceAge;
    uint32_t m_wallpaper = 0;
    std::optional<xcb_render_color_t> m_managerColour;
    xcb_window_t m_backdrop = 0;
    xcb_render_picture_t m_backdropPicture = 0;
    int m_backdropX = 0;
};

} // namespace ravelt
