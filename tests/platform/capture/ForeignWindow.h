#pragma once

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <xcb/xcb.h>

namespace ravelt::test {

// A window of another program: made on a connection of its own, with its own WM_CLASS
// (class "RaveltProbe") and window type, no _NET_WM_PID, and a plain background the X server
// paints. An override-redirect one bypasses the window manager, as menus and overlays do.
class ForeignWindow {
public:
    struct Options {
        QByteArray windowType;
        QColor colour = Qt::black;
        bool overrideRedirect = false;
    };
    ForeignWindow(const QByteArray& title, const QRect& geometry, const Options& options);
    ForeignWindow(const QByteArray& title, const QRect& geometry)
        : ForeignWindow(title, geometry, Options{})
    {
    }
    ~ForeignWindow();
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    // Maps the window and waits until it is viewable (and, when managed, listed).
    void show();
    void hide();

private:
    xcb_atom_t atom(const char* name);

    QByteArray m_title;
    bool m_overrideRedirect;
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
};

} // namespace ravelt::test
