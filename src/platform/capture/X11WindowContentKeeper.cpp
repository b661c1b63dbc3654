/*
 * Makes the X server keep each top-level window's own pixels for as long as the object lives, and
 * undoes that on destruction. The constructor needs Composite, redirects the root's children, and
 * asks both the listed clients and the root's children to repaint into their new storage.
 */
#include "platform/capture/X11WindowContentKeeper.h"

#include "platform/capture/StreamError.h"

#include <xcb/composite.h>

namespace ravelt {

X11WindowContentKeeper::X11WindowContentKeeper(XcbConnection& connection)
    : m_connection(connection)
{
    xcb_connection_t* c = m_connection.get();
    const xcb_window_t root = m_connection.root();
    if (!m_connection.hasComposite())
        throw StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("The X server lacks the Composite extension."));
    xcb_composite_redirect_subwindows(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    for (const uint32_t client : m_connection.property32(root, m_connection.atom("_NET_CLIENT_LIST")))
        xcb_clear_area(c, 1, client, 0, 0, 0, 0);
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            xcb_clear_area(c, 1, children[i], 0, 0, 0, 0);
    }
    // Done before the caller goes on, so that a window it maps next is not in the seeds.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

X11WindowContentKeeper::~X11WindowContentKeeper()
{
    // Flushed so the unredirect reaches the server now rather than waiting in the connection's
    // buffer.
    xcb_composite_unredirect_subwindows(m_connection.get(), m_connection.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(m_connection.get());
}

} // namespace ravelt
