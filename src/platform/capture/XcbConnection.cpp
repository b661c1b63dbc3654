/*
 * Opens the default display, finds the screen it names, and learns at construction which
 * extensions the server offers, so callers test flags instead of asking again. Every extension
 * query is sent before any reply is read, so all six share one wait for the server. Atoms are
 * cached by name for the connection's life. The property readers return nothing or an empty list
 * on any failure. topLevelOf climbs parents until it reaches a child of the root.
 */
#include "platform/capture/XcbConnection.h"

#include "platform/capture/StreamError.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace ravelt {

XcbConnection::XcbConnection()
{
    // A null display name takes DISPLAY from the environment and writes the screen number that
    // display names into m_screenNumber.
    m_connection = xcb_connect(nullptr, &m_screenNumber);
    // On failure xcb_connect still returns a connection in an error state, which must be
    // disconnected.
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        throw StreamError::make(StreamErrorCode::userDeclined,
                                QStringLiteral("The X display %1 cannot be opened.")
                                    .arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps through the root list to the screen the display named.
    for (int i = 0; i < m_screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_screen = it.data;

    // Ask for every extension's version at once, then read the answers.
    auto shm = xcb_shm_query_version(m_connection);
    // The versions sent are the highest this client knows; the checks below compare what the
    // server answers with.
    auto composite = xcb_composite_query_version(m_connection, 0, 4);
    auto damage = xcb_damage_query_version(m_connection, 1, 1);
    auto xfixes = xcb_xfixes_query_version(m_connection, 4, 0);
    auto randr = xcb_randr_query_version(m_connection, 1, 5);
    auto render = xcb_render_query_version(m_connection, 0, 11);

    m_hasShm = XcbReply<xcb_shm_query_version_reply_t>(xcb_shm_query_version_reply(m_connection, shm, nullptr)) != nullptr;
    XcbReply<xcb_composite_query_version_reply_t> compositeReply(
        xcb_composite_query_version_reply(m_connection, composite, nullptr));
    // Composite must be 0.2 or later: an answer of 0.4 passes and 0.1 fails.
    m_hasComposite = compositeReply && (compositeReply->major_version > 0 || compositeReply->minor_version >= 2);
    // Damage keeps no flag of its own; its event base serves as one, because hasDamage() tests it
    // for non-zero.
    if (XcbReply<xcb_damage_query_version_reply_t>(xcb_damage_query_version_reply(m_connection, damage, nullptr)))
        m_damageEventBase = xcb_get_extension_data(m_connection, &xcb_damage_id)->first_event;
    m_hasXFixes = XcbReply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version_reply(m_connection, xfixes, nullptr)) != nullptr;
    XcbReply<xcb_randr_query_version_reply_t> randrReply(xcb_randr_query_version_reply(m_connection, randr, nullptr));
    if (randrReply) {
        m_randrEventBase = xcb_get_extension_data(m_connection, &xcb_randr_id)->first_event;
        // The event base is kept for any RandR version, but monitors need 1.5: 1.5 and 2.0 pass,
        // 1.4 fails.
        m_hasRandrMonitors = randrReply->major_version > 1 || randrReply->minor_version >= 5;
    }
    m_hasRender = XcbReply<xcb_render_query_version_reply_t>(xcb_render_query_version_reply(m_connection, render, nullptr)) != nullptr;
}

XcbConnection::~XcbConnection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t XcbConnection::atom(const char* name)
{
    const auto found = m_atoms.find(name);
    // A cached XCB_ATOM_NONE from a failed intern also returns here, so a name that failed is not
    // asked for again.
    if (found != m_atoms.end())
        return found->second;
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    m_atoms[name] = value;
    return value;
}

std::optional<QByteArray> XcbConnection::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1 << 16), nullptr));
    // Type NONE means the property is absent. A type that does not match yields an empty array
    // rather than nothing.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

QList<uint32_t> XcbConnection::property32(xcb_window_t window, xcb_atom_t property)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_ANY, 0, 1 << 16), nullptr));
    QList<uint32_t> values;
    // Absent properties (format 0) and 8- or 16-bit ones give an empty list.
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so 24 bytes give 6 values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

std::optional<uint32_t> XcbConnection::cardinal(xcb_window_t window, xcb_atom_t property)
{
    const QList<uint32_t> values = property32(window, property);
    // Only the first value is returned, and an empty list counts as absent.
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

std::optional<xcb_window_t> XcbConnection::topLevelOf(xcb_window_t window)
{
    xcb_window_t current = window;
    // The climb is bounded at 64 levels and gives nothing if no root child is reached by then.
    for (int depth = 0; depth < 64; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, current), nullptr));
        // No reply means the window is gone.
        if (!tree)
            return std::nullopt;
        // A parent equal to the root makes current a root child; NONE means current is the root
        // itself.
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return current;
        current = tree->parent;
    }
    return std::nullopt;
}

} // namespace ravelt
