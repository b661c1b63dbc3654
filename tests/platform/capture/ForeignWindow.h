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
    // Destroys the window; returns once the X server has.
    void close();
    // Closes the window and makes another in its place under the same id, as the X server
    // gives a closed window's id to a window made later; returns once the X server has done
    // both, without waiting for the new one to be shown.
    void reopenAs(const QByteArray& title, const QColor& colour);

    xcb_window_t id() const { return m_window; }

private:
    void create();
    // Listed by the window manager, as the capture layer reads the list.
    bool isListed() const;
    void sync();
    xcb_atom_t atom(const char* name);

    QByteArray m_title;
    QRect m_geometry;
    Options m_options;
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
};

} // namespace ravelt::test
