/*
 * Paints the desktop's background into a Render picture from one of three sources, which
 * refreshSource picks again at most once a second. The first is the wallpaper pixmap named on the
 * root window. The second is a single colour sampled from the screen, used only when a compositing
 * manager owns the screen's _NET_WM_CM_S selection. The third is an off-screen window whose
 * parent-relative background repeats the root's. paint() refreshes the source, then composites the
 * wallpaper, fills with the colour, or repaints and composites the backdrop window, which
 * ensureBackdrop creates lazily and rebuilds when the root's size changes.
 */
#include "platform/capture/X11DesktopBackground.h"

#include <vector>

namespace ravelt {

namespace {
// Render's Src operator: the target's pixels are replaced, not blended.
constexpr uint8_t kPictOpSrc = 1;
// How long a source, once found, is reused before it is looked up again; paint() also uses it to
// decide when to recheck the backdrop's size.
constexpr qint64 kSourceLifetimeMilliseconds = 1000;
} // namespace

X11DesktopBackground::X11DesktopBackground(XcbConnection& connection, xcb_render_pictformat_t rootFormat)
    : m_connection(connection)
    , m_rootFormat(rootFormat)
{
}

// Both resources are zero until ensureBackdrop first succeeds, so a background that only ever used
// the wallpaper or the colour frees nothing here.
X11DesktopBackground::~X11DesktopBackground()
{
    xcb_connection_t* c = m_connection.get();
    if (m_backdropPicture)
        xcb_render_free_picture(c, m_backdropPicture);
    if (m_backdrop)
        xcb_destroy_window(c, m_backdrop);
}

// Within the lifetime of the last lookup the previous source stands. Otherwise a nonzero wallpaper
// pixmap wins. Without one, a colour is sampled only under a compositing manager. When neither is
// found, both stay empty and paint() falls back to the backdrop window.
void X11DesktopBackground::refreshSource()
{
    if (m_sourceAge.isValid() && m_sourceAge.elapsed() < kSourceLifetimeMilliseconds)
        return;
    // The timer restarts before the lookup, so a lookup that finds nothing also waits a full
    // second before trying again.
    m_sourceAge.start();
    xcb_connection_t* c = m_connection.get();
    // A missing or unreadable property reads as 0, meaning no wallpaper.
    m_wallpaper = m_connection.cardinal(m_connection.root(), m_connection.atom("_XROOTPMAP_ID")).value_or(0);
    m_managerColour.reset();
    if (m_wallpaper)
        return;
    // The selection is per screen: screen 0 gives _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(m_connection.screenNumber());
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_connection.atom(selection.constData())), nullptr));
    // A compositing manager paints the background itself and ignores the root window's.
    if (owner && owner->owner)
        m_managerColour = colourWhereBackgroundShows();
}

// Samples a 32×32 grid of points at the centres of equal cells of the root and reads the first
// point that no viewable child covers. For a root 1920 pixels wide, column 0 samples x = 1·1920/64
// = 30 and column 31 samples x = 63·1920/64 = 1890. Returns none when every point is covered or a
// request fails.
std::optional<xcb_render_color_t> X11DesktopBackground::colourWhereBackgroundShows()
{
    xcb_connection_t* c = m_connection.get();
    const xcb_window_t root = m_connection.root();
    XcbReply<xcb_get_geometry_reply_t> rootGeometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!rootGeometry || !tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    // All requests are sent before any reply is awaited, so their round trips overlap instead of
    // adding up.
    for (int i = 0; i < count; ++i)
        cookies.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));
    std::vector<RootRect> covered;
    for (const auto& [attributesCookie, geometryCookie] : cookies) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        // The geometry's x and y mark the outer corner, so the border is counted on both sides to
        // cover the window's full extent.
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            covered.push_back({geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                               geometry->height + 2 * geometry->border_width});
    }
    const int width = rootGeometry->width, height = rootGeometry->height;
    constexpr int steps = 32;
    for (int j = 0; j < steps; ++j) {
        for (int i = 0; i < steps; ++i) {
            const int x = (2 * i + 1) * width / (2 * steps), y = (2 * j + 1) * height / (2 * steps);
            bool free = true;
            for (const RootRect& r : covered)
                free = free && !(x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
            if (!free)
                continue;
            XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr));
            // Fewer than 4 bytes cannot hold a 32-bit pixel.
            if (!image || xcb_get_image_data_length(image.get()) < 4)
                return std::nullopt;
            const uint8_t* bgrx = xcb_get_image_data(image.get());
            // Bytes are read as blue, green, red. Each 8-bit channel becomes 16 bits by ×257 (255
            // → 65535), and the colour is opaque. Only the first free point is ever read.
            return xcb_render_color_t{uint16_t(bgrx[2] * 257), uint16_t(bgrx[1] * 257), uint16_t(bgrx[0] * 257), 0xffff};
        }
    }
    return std::nullopt;
}

// Keeps the backdrop while it matches the root's size; otherwise it frees the backdrop and builds
// a new one. If the root's geometry can't be read, whatever exists is left as it is.
void X11DesktopBackground::ensureBackdrop()
{
    xcb_connection_t* c = m_connection.get();
    const xcb_window_t root = m_connection.root();
    XcbReply<xcb_get_geometry_reply_t> rootGeometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (!rootGeometry)
        return;
    const int width = rootGeometry->width, height = rootGeometry->height;
    if (m_backdrop) {
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, m_backdrop), nullptr));
        if (geometry && geometry->width == width && geometry->height == height)
            return;
        xcb_render_free_picture(c, m_backdropPicture);
        xcb_destroy_window(c, m_backdrop);
    }
    // Off screen to the right, so nobody sees or clicks it. A parent-relative background is
    // tiled from the root's origin, so the offset is a multiple of the screen's width (a
    // screen-sized wallpaper lines up) with as many factors of two as fit (so do small tiles).
    int multiple = 1;
    // Doubles multiple only while the backdrop placed at the doubled offset still ends within
    // int16 range. For width 1920 the products are 5760, 9600, 17280 and 32640, which pass, then
    // 63360, which fails. So multiple = 16, x = 30720, and the right edge lands at 32640.
    while (width * (multiple * 2 + 1) <= 32767)
        multiple *= 2;
    m_backdropX = width * multiple;
    m_backdrop = xcb_generate_id(c);
    // The values follow the mask's bit order: background pixmap first, then override-redirect set,
    // so the window manager leaves the window alone.
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_backdrop, root, int16_t(m_backdropX), 0, uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, m_backdrop);
    m_backdropPicture = xcb_generate_id(c);
    // The window copies the root's visual, so the root's Render format describes its pixels.
    xcb_render_create_picture(c, m_backdropPicture, m_backdrop, m_rootFormat, 0, nullptr);
}

void X11DesktopBackground::paint(xcb_render_picture_t target, const RootRect& area)
{
    xcb_connection_t* c = m_connection.get();
    // Taken before refreshSource restarts the timer, so it is true exactly on the calls that look
    // up the source again; only those recheck the backdrop's size.
    const bool checkBackdrop = !m_sourceAge.isValid() || m_sourceAge.elapsed() >= kSourceLifetimeMilliseconds;
    refreshSource();
    if (m_wallpaper) {
        const xcb_render_picture_t picture = xcb_generate_id(c);
        xcb_render_create_picture(c, picture, m_wallpaper, m_rootFormat, 0, nullptr);
        // The source offset is area's corner, so area's top-left lands at the target's (0, 0).
        xcb_render_composite(c, kPictOpSrc, picture, XCB_NONE, target, int16_t(area.x), int16_t(area.y), 0, 0, 0, 0,
                             uint16_t(area.width), uint16_t(area.height));
        xcb_render_free_picture(c, picture);
    } else if (m_managerColour) {
        const xcb_rectangle_t all{0, 0, uint16_t(area.width), uint16_t(area.height)};
        xcb_render_fill_rectangles(c, kPictOpSrc, target, *m_managerColour, 1, &all);
    } else {
        if (!m_backdrop || checkBackdrop)
            ensureBackdrop();
        // The backdrop couldn't be made (root geometry unreadable): the target keeps what it had.
        if (!m_backdrop)
            return;
        // Painted afresh, so that a background changed since shows at once.
        xcb_clear_area(c, 0, m_backdrop, int16_t(area.x), int16_t(area.y), uint16_t(area.width), uint16_t(area.height));
        // The backdrop is the root's width × height, so root coordinates address it directly.
        xcb_render_composite(c, kPictOpSrc, m_backdropPicture, XCB_NONE, target, int16_t(area.x), int16_t(area.y), 0,
                             0, 0, 0, uint16_t(area.width), uint16_t(area.height));
    }
}

} // namespace ravelt
