/*
 * Reads the X server's dock windows with xcb and works out from them how much of each screen is
 * free. read interns the atoms once. It walks the root's children and their children in batched
 * rounds of requests and keeps the viewable windows typed as docks. For each dock it records the
 * frame in root coordinates and the strips its strut reserves, along with the current desktop's
 * _NET_WORKAREA. workArea trims a screen's pixel rectangle by all of these. The methods that
 * answer in Qt's coordinates convert with toQt, rounding inwards for areas and outwards for dock
 * frames.
 */
#include "platform/desktop/DockWindows.h"

#include "platform/core/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <array>
#include <cmath>
#include <memory>
#include <xcb/xcb.h>

namespace ravelt {

namespace {

// Owns an xcb reply. xcb allocates replies with malloc and leaves freeing them to the caller.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

template <typename T>
Reply<T> reply(T* raw)
{
    return Reply<T>(raw, &free);
}

// Indexes into the atom array. atomCount sizes that array and must stay last.
enum AtomIndex { typeAtom, dockTypeAtom, strutPartialAtom, strutAtom, workAreaAtom, currentDesktopAtom, atomCount };

std::array<xcb_atom_t, atomCount> internAtoms(xcb_connection_t* c)
{
    // The order of the names must match the enum.
    static const char* const names[atomCount] = {"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK",
                                                 "_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT", "_NET_WORKAREA",
                                                 "_NET_CURRENT_DESKTOP"};
    // All intern requests go out before any reply is awaited, so the names cost one round trip. A
    // failed reply leaves XCB_NONE in its place.
    std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
    for (int i = 0; i < atomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(strlen(names[i])), names[i]);
    std::array<xcb_atom_t, atomCount> atoms{};
    for (int i = 0; i < atomCount; ++i) {
        auto r = reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = r ? r->atom : XCB_NONE;
    }
    return atoms;
}

QList<uint32_t> cardinals(xcb_get_property_reply_t* property)
{
    // Only 32-bit properties are read. A missing reply, or a property of format 8 or 16, gives an
    // empty list. The length xcb reports is in bytes, hence the division by four.
    if (!property || property->format != 32)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(property));
    return QList<uint32_t>(data, data + xcb_get_property_value_length(property) / 4);
}

// The strips of the root window that a dock's strut reserves: left, right, top, bottom, each
// along the part of its edge that _NET_WM_STRUT_PARTIAL names, or the whole edge.
QList<DockWindows::Strut> strutStrips(const QList<uint32_t>& values, QSize root)
{
    QList<DockWindows::Strut> strips;
    // Fewer than four values is no strut at all.
    if (values.size() < 4)
        return strips;
    // With twelve values, the start and end of each edge's strip sit at indices 4, 6, 8 and 10.
    // With only four values, each strip spans the whole edge.
    const bool partial = values.size() >= 12;
    auto span = [&](int index, int length) {
        return partial ? std::pair<int, int>(int(values[index]), int(values[index + 1]))
                       : std::pair<int, int>(0, length - 1);
    };
    const int left = int(values[0]), right = int(values[1]), top = int(values[2]), bottom = int(values[3]);
    if (left > 0) {
        const auto [from, to] = span(4, root.height());
        strips.append({Qt::LeftEdge, QRect(QPoint(0, from), QPoint(left - 1, to))});
    }
    if (right > 0) {
        const auto [from, to] = span(6, root.height());
        // For example, right = 40 on a root 1920 wide gives x from 1880 to 1919.
        strips.append({Qt::RightEdge, QRect(QPoint(root.width() - right, from), QPoint(root.width() - 1, to))});
    }
    if (top > 0) {
        const auto [from, to] = span(8, root.width());
        strips.append({Qt::TopEdge, QRect(QPoint(from, 0), QPoint(to, top - 1))});
    }
    if (bottom > 0) {
        const auto [from, to] = span(10, root.width());
        strips.append({Qt::BottomEdge, QRect(QPoint(from, root.height() - bottom), QPoint(to, root.height() - 1))});
    }
    return strips;
}

// No longer than a bar is thick: an empty tray.
constexpr int smallDockLength = 64;

// Which way a dock runs: along the edge its strut reserves; without a strut, along its longer
// side, except that a small one in a corner (an empty tray) runs along the top or bottom edge,
// as it would once it holds icons. It counts as lying along an edge of its way when it is
// nearer to it than its own thickness; none when it lies along no such edge.
std::optional<Qt::Orientation> edgeAlong(const DockWindows::Dock& dock, const QRect& screen)
{
    const QRect& frame = dock.frame;
    // Each flag holds when the gap to that screen edge is at most the frame's thickness across it.
    // A bar 30 pixels high at y = 20, on a screen that starts at 0, is near the top because 20 ≤
    // 30.
    const bool nearTop = frame.top() - screen.top() <= frame.height();
    const bool nearBottom = screen.bottom() - frame.bottom() <= frame.height();
    const bool nearLeft = frame.left() - screen.left() <= frame.width();
    const bool nearRight = screen.right() - frame.right() <= frame.width();
    Qt::Orientation runs = frame.width() >= frame.height() ? Qt::Horizontal : Qt::Vertical;
    if (!dock.struts.isEmpty()) {
        const Qt::Edge edge = dock.struts.first().edge;
        runs = edge == Qt::LeftEdge || edge == Qt::RightEdge ? Qt::Vertical : Qt::Horizontal;
    } else if ((nearTop != nearBottom) && (nearLeft != nearRight)
               && std::max(frame.width(), frame.height()) <= smallDockLength) {
        runs = Qt::Horizontal;
    }
    // The dock counts only when it lies near an edge on the axis it runs along. A horizontal one
    // must be near the top or the bottom.
    if (runs == Qt::Horizontal ? nearTop || nearBottom : nearLeft || nearRight)
        return runs;
    return std::nullopt;
}

// Takes a strip off the side of the area along the edge it lies at.
void leaveOut(QRect& area, const QRect& covered, Qt::Edge edge)
{
    // An empty overlap, such as a strut on another screen, leaves the area unchanged.
    if (covered.isEmpty())
        return;
    switch (edge) {
    case Qt::TopEdge:
        // max and min keep a strip from giving back what an earlier, larger strip took. For
        // example, a top strip ending at y 29 moves a top of 0 to 30, but leaves a top of 40
        // alone.
        area.setTop(std::max(area.top(), covered.bottom() + 1));
        break;
    case Qt::BottomEdge:
        area.setBottom(std::min(area.bottom(), covered.top() - 1));
        break;
    case Qt::LeftEdge:
        area.setLeft(std::max(area.left(), covered.right() + 1));
        break;
    case Qt::RightEdge:
        area.setRight(std::min(area.right(), covered.left() - 1));
        break;
    }
}

// The edge of the screen nearer to a strip that runs one way.
Qt::Edge nearerEdge(const QRect& strip, const QRect& screen, Qt::Orientation runs)
{
    // The strip's centre decides which of the two edges along its direction is nearer.
    if (runs == Qt::Horizontal)
        return strip.center().y() < screen.center().y() ? Qt::TopEdge : Qt::BottomEdge;
    return strip.center().x() < screen.center().x() ? Qt::LeftEdge : Qt::RightEdge;
}

// Root pixels in Qt's global coordinates on a screen, which keeps its native origin and divides
// the distances from it by its ratio; to whole points inwards (nothing beyond the pixels) or
// outwards (every pixel within).
QRect toQt(const QRect& pixels, const QScreen* screen, bool inwards)
{
    const double ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    auto start = [&](int pixel, int from) {
        const double point = (pixel - from) / ratio;
        // Worked example with ratio 2, origin 0 and pixels 3 to 8. Inwards, the start is ceil(1.5)
        // = 2 and the end is floor(9/2) = 4, giving points 2 to 3, which are pixels 4 to 7.
        // Outwards gives points 1 to 4, which are pixels 2 to 9.
        return from + int(inwards ? std::ceil(point) : std::floor(point));
    };
    auto end = [&](int pixel, int from) {
        const double point = (pixel - from) / ratio;
        return from + int(inwards ? std::floor(point) : std::ceil(point));
    };
    // The right and bottom are converted from the exclusive pixel just past the edge and then made
    // inclusive again by the -1.
    return QRect(QPoint(start(pixels.left(), origin.x()), start(pixels.top(), origin.y())),
                 QPoint(end(pixels.right() + 1, origin.x()) - 1, end(pixels.bottom() + 1, origin.y()) - 1));
}

const QScreen* screenShowing(QPoint pixel)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (Screen::pixelGeometry(screen).contains(pixel))
            return screen;
    }
    // The primary screen is the fallback when no screen's pixel geometry holds the point.
    return QGuiApplication::primaryScreen();
}

} // namespace

DockWindows DockWindows::read()
{
    // Off X11, or before the application exists, there is no connection and the result is empty.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // Only the first screen of the setup, and its root, is read.
    const xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    if (!screen)
        return {};
    const xcb_window_t root = screen->root;
    const QSize rootSize(screen->width_in_pixels, screen->height_in_pixels);
    // Interned on the first read that reaches this point, with that read's connection, and kept
    // for every later read.
    static const std::array<xcb_atom_t, atomCount> atoms = internAtoms(c);

    // Every request of a step goes out before the first answer is awaited.
    const auto treeCookie = xcb_query_tree(c, root);
    // _NET_WORKAREA holds four cardinals per desktop. The length asked for is 1024 32-bit words.
    const auto workAreaCookie = xcb_get_property(c, 0, root, atoms[workAreaAtom], XCB_ATOM_CARDINAL, 0, 1024);
    const auto desktopCookie = xcb_get_property(c, 0, root, atoms[currentDesktopAtom], XCB_ATOM_CARDINAL, 0, 1);
    QList<xcb_window_t> windows;
    if (auto tree = reply(xcb_query_tree_reply(c, treeCookie, nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows = QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::optional<QRect> netWorkArea;
    {
        const QList<uint32_t> areas = cardinals(reply(xcb_get_property_reply(c, workAreaCookie, nullptr)).get());
        const QList<uint32_t> desktop = cardinals(reply(xcb_get_property_reply(c, desktopCookie, nullptr)).get());
        // The current desktop picks its group of four values, so desktop 2 reads values 8 to 11.
        // Without the property, desktop 0 is used. A list too short for that desktop leaves no
        // work area.
        const qsizetype at = 4 * (desktop.isEmpty() ? 0 : desktop.first());
        if (areas.size() >= at + 4)
            netWorkArea = QRect(int(areas[at]), int(areas[at + 1]), int(areas[at + 2]), int(areas[at + 3]));
    }

    // Window managers keep a client inside a frame of their own, one level below the root.
    QList<xcb_query_tree_cookie_t> frameCookies;
    for (xcb_window_t window : windows)
        frameCookies.append(xcb_query_tree(c, window));
    // Only the first topLevels entries are root children. The children of those frames are
    // appended after them, so windows of both levels become candidates.
    const qsizetype topLevels = windows.size();
    for (qsizetype i = 0; i < topLevels; ++i) {
        if (auto tree = reply(xcb_query_tree_reply(c, frameCookies[i], nullptr))) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            windows.append(QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get())));
        }
    }

    struct Candidate {
        xcb_get_property_cookie_t type;
        xcb_get_window_attributes_cookie_t attributes;
    };
    QList<Candidate> candidates;
    // Each window's type and attributes are asked for together. All the replies are then read in
    // the same order as the windows.
    for (xcb_window_t window : windows)
        candidates.append({xcb_get_property(c, 0, window, atoms[typeAtom], XCB_ATOM_ATOM, 0, 32),
                           xcb_get_window_attributes(c, window)});
    QList<xcb_window_t> docks;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        auto type = reply(xcb_get_property_reply(c, candidates[i].type, nullptr));
        auto attributes = reply(xcb_get_window_attributes_reply(c, candidates[i].attributes, nullptr));
        // Only a viewable dock counts, so an unmapped tray trims nothing.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
            && cardinals(type.get()).contains(atoms[dockTypeAtom]))
            docks.append(windows[i]);
    }

    struct DockRequests {
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t strutPartial;
        xcb_get_property_cookie_t strut;
    };
    QList<DockRequests> requests;
    for (xcb_window_t dock : docks)
        requests.append({xcb_get_geometry(c, dock), xcb_translate_coordinates(c, dock, root, 0, 0),
                         xcb_get_property(c, 0, dock, atoms[strutPartialAtom], XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(c, 0, dock, atoms[strutAtom], XCB_ATOM_CARDINAL, 0, 4)});
    QList<Dock> found;
    for (const DockRequests& request : requests) {
        auto geometry = reply(xcb_get_geometry_reply(c, request.geometry, nullptr));
        auto origin = reply(xcb_translate_coordinates_reply(c, request.origin, nullptr));
        QList<uint32_t> strutValues = cardinals(reply(xcb_get_property_reply(c, request.strutPartial, nullptr)).get());
        const QList<uint32_t> plainStrut = cardinals(reply(xcb_get_property_reply(c, request.strut, nullptr)).get());
        // A partial strut with fewer than twelve values is replaced by the plain one, which
        // reserves whole edges.
        if (strutValues.size() < 12)
            strutValues = plainStrut;
        // A dock whose geometry or origin cannot be read, such as one destroyed meanwhile, is left
        // out.
        if (geometry && origin)
            found.append({QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height),
                          strutStrips(strutValues, rootSize)});
    }
    return DockWindows(found, netWorkArea);
}

QRect DockWindows::workArea(const QRect& screenPixels) const
{
    QRect area = screenPixels;
    // _NET_WORKAREA is one rectangle over the whole root. It is applied only where it meets this
    // screen, so a screen it misses is not emptied.
    if (m_netWorkArea && m_netWorkArea->intersects(screenPixels))
        area &= *m_netWorkArea;
    for (const Dock& dock : m_docks) {
        for (const Strut& strut : dock.struts)
            leaveOut(area, strut.strip & screenPixels, strut.edge);
        // A dock's own frame trims only the screen that holds its centre.
        if (!screenPixels.contains(dock.frame.center()))
            continue;
        if (const std::optional<Qt::Orientation> runs = edgeAlong(dock, screenPixels))
            leaveOut(area, dock.frame & screenPixels, nearerEdge(dock.frame, screenPixels, *runs));
    }
    return area;
}

QRect DockWindows::workArea(const QScreen* screen) const
{
    // Rounded inwards, so the result in points covers no pixel outside the pixel work area.
    return toQt(workArea(Screen::pixelGeometry(screen)), screen, true);
}

std::optional<DockWindows::Held> DockWindows::dockAt(QPoint globalPosition) const
{
    for (const Dock& dock : m_docks) {
        const QScreen* screen = screenShowing(dock.frame.center());
        // With no screen at all there is nothing to measure against, and no dock is reported.
        if (!screen)
            return std::nullopt;
        // Outwards: a window placed beside the frame stays off every pixel of it.
        const QRect frame = toQt(dock.frame, screen, false);
        if (frame.contains(globalPosition))
            return Held{&dock, frame};
    }
    return std::nullopt;
}

std::optional<QRect> DockWindows::frameAt(QPoint globalPosition) const
{
    const std::optional<Held> held = dockAt(globalPosition);
    return held ? std::optional(held->frame) : std::nullopt;
}

QRect DockWindows::acrossItsDock(const QRect& item) const
{
    // The item's centre decides which dock holds it.
    const std::optional<Held> held = dockAt(item.center());
    if (!held)
        return item;
    const QRect& dock = held->frame;
    const QRect screen = Screen::pixelGeometry(screenShowing(held->dock->frame.center()));
    // When the dock lies along no edge, the shape of its frame in Qt coordinates decides its
    // direction.
    const Qt::Orientation runs = edgeAlong(*held->dock, screen).value_or(
        dock.width() >= dock.height() ? Qt::Horizontal : Qt::Vertical);
    // A horizontal bar keeps the item's horizontal extent and takes the dock's top and height. An
    // upright one keeps the item's vertical extent.
    if (runs == Qt::Horizontal)
        return QRect(item.left(), dock.top(), item.width(), dock.height());
    return QRect(dock.left(), item.top(), dock.width(), item.height());
}

} // namespace ravelt
