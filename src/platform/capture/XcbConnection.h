#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ravelt {

// A connection to the X server, owned and used by one thread. Capture uses XCB rather than
// Xlib so that errors and a lost connection come back as values instead of process-wide
// handlers that exit.
class XcbConnection {
public:
    // Fails with a stream Error (userDeclined) when the display cannot be opened.
    XcbConnection();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_screen_t* screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    int screenNumber() const { return m_screenNumber; }
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }

    xcb_atom_t atom(const char* name);

    // A property's raw bytes (any type when type is XCB_ATOM_ANY); nothing when it is absent.
    std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_ANY);
    // A list of 32-bit values (CARDINAL, WINDOW, ATOM properties).
    QList<uint32_t> property32(xcb_window_t window, xcb_atom_t property);
    std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property);

    // The window's ancestor that is a child of the root (the window manager's frame, or the
    // window itself when it is not reparented); nothing when the window is gone.
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);

    // First event number of an extension, 0 when it is missing.
    uint8_t damageEventBase() const { return m_damageEventBase; }
    uint8_t randrEventBase() const { return m_randrEventBase; }
    bool hasShm() const { return m_hasShm; }
    bool hasComposite() const { return m_hasComposite; }
    bool hasDamage() const { return m_damageEventBase != 0; }
    bool hasXFixes() const { return m_hasXFixes; }
    bool hasRandrMonitors() const { return m_hasRandrMonitors; }
    bool hasRender() const { return m_hasRender; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    int m_screenNumber = 0;
    std::map<std::string, xcb_atom_t> m_atoms;
    uint8_t m_damageEventBase = 0;
    uint8_t m_randrEventBase = 0;
    bool m_hasShm = false;
    bool m_hasComposite = false;
    bool m_hasXFixes = false;
    bool m_hasRandrMonitors = false;
    bool m_hasRender = false;
};

// Frees what XCB handed out with malloc.
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace ravelt
