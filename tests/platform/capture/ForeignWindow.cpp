/*
 * Creates and drives an X window from a client connection separate from Qt's, so the capture layer
 * sees it as another program's window. The constructor connects and reserves one window id;
 * create() sends the window and its properties, and show() maps it and polls until the server
 * reports it viewable and, for managed windows, the shareable-content list carries it. hide, close
 * and reopenAs end with a round trip, so the server has acted before they return; reopenAs reuses
 * the reserved id for a fresh window.
 */
#include "ForeignWindow.h"

#include "platform/capture/X11ShareableContentProvider.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace ravelt::test {

ForeignWindow::ForeignWindow(const QByteArray& title, const QRect& geometry, const Options& options)
    : m_title(title)
    , m_geometry(geometry)
    , m_options(options)
{
    m_connection = xcb_connect(nullptr, nullptr);
    // Generated once; reopenAs gives it to each new window made through create().
    m_window = xcb_generate_id(m_connection);
    create();
}

void ForeignWindow::create()
{
    const QRect& geometry = m_geometry;
    const Options& options = m_options;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Values go in the order of their mask bits, background pixel before override-redirect; the
    // colour's RGB is used directly as the pixel value.
    const uint32_t values[] = {options.colour.rgb() & 0xffffffu, options.overrideRedirect ? 1u : 0u};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(geometry.x()),
                      int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        uint32_t(m_title.size()), m_title.constData());
    // WM_CLASS holds two NUL-terminated strings, instance then class; the explicit length of 24
    // keeps both NULs.
    const QByteArray wmClass("raveltprobe\0RaveltProbe\0", 24);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.constData());
    // Position and size as the user asked, so the window manager keeps them.
    uint32_t sizeHints[18] = {1 | 2, uint32_t(geometry.x()), uint32_t(geometry.y()), uint32_t(geometry.width()),
                              uint32_t(geometry.height())};
    // WM_SIZE_HINTS is 18 32-bit fields: the first holds the flags, the next four x, y, width and
    // height, and the rest stay zero.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, sizeHints);
    if (!options.windowType.isEmpty()) {
        const xcb_atom_t type = atom(options.windowType.constData());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &type);
    }
    // Sends the queued requests without waiting for any reply.
    xcb_flush(m_connection);
}

ForeignWindow::~ForeignWindow()
{
    // Closing the connection makes the X server free the windows this client made.
    xcb_disconnect(m_connection);
}

void ForeignWindow::show()
{
    xcb_map_window(m_connection, m_window);
    xcb_flush(m_connection);
    const bool shown = QTest::qWaitFor(
        [&] {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            // Override-redirect windows skip the listing check, as the window manager does not
            // manage them.
            return viewable
                   && (m_options.overrideRedirect || isListed());
        },
        10000);
    if (!shown)
        ADD_FAILURE() << "the window " << m_title.constData() << " was never shown";
}

void ForeignWindow::hide()
{
    xcb_unmap_window(m_connection, m_window);
    sync();
}

void ForeignWindow::close()
{
    xcb_destroy_window(m_connection, m_window);
    sync();
}

void ForeignWindow::reopenAs(const QByteArray& title, const QColor& colour)
{
    close();
    m_title = title;
    m_options.colour = colour;
    // The id is this client's to give again once its window is gone.
    create();
    xcb_map_window(m_connection, m_window);
    sync();
}

bool ForeignWindow::isListed() const
{
    X11ShareableContentProvider provider;
    const ShareableContent content = QCoro::waitFor(provider.currentContent());
    return std::any_of(content.windows.begin(), content.windows.end(), [&](const ShareableWindow& window) {
        // Matching the title as well as the id tells a window reopened under the same id from the
        // one it replaced.
        return window.windowID == m_window && window.title == QString::fromUtf8(m_title);
    });
}

void ForeignWindow::sync()
{
    // A request with a reply is a round trip: once it returns, the server has handled every
    // earlier request on this connection.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

xcb_atom_t ForeignWindow::atom(const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

} // namespace ravelt::test
