/*
 * Grabs frames of a display, part of one, an application's windows or one window from an X server,
 * as 4-byte pixels. The constructor picks a mode from the content filter. Root mode reads the
 * screen directly. Composite mode builds each frame from the top-level windows' contents through
 * Render. Window mode composites one top-level with its inferiors. processEvents drains events,
 * acknowledges damage, detects vanished content, re-resolves the excluded and included top-levels,
 * and reports whether a frame is due. grab() then reads pixels through shared memory when
 * possible, patches areas under excluded windows and draws the cursor. The target pixmap, pixel
 * buffer and damage objects persist across frames.
 */
#include "platform/capture/X11FrameGrabber.h"

#include "platform/capture/StreamError.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <utility>

namespace ravelt {

namespace {
// Render's Src operator replaces target pixels; Over blends a premultiplied source onto them.
constexpr uint8_t kPictOpSrc = 1;
constexpr uint8_t kPictOpOver = 3;
} // namespace

// A shared-memory segment the X server writes grabbed pixels into; a plain buffer when the
// server offers no shared memory (a remote display).
struct X11FrameGrabber::Shm {
    // Kept so the destructor can detach without the grabber.
    xcb_connection_t* connection = nullptr;
    // Zero when the server has no shared memory or refused to attach; readInto then reads through
    // fallback.
    xcb_shm_seg_t segment = 0;
    // May be mapped while segment is zero (attach refused); the destructor still unmaps it.
    uint8_t* memory = nullptr;
    // The bytes requested, width × height × 4 of the frame it was made for.
    size_t size = 0;
    std::vector<uint8_t> fallback;

    ~Shm()
    {
        if (segment) {
            xcb_shm_detach(connection, segment);
            // Flushed so the detach reaches the server before the memory is unmapped here.
            xcb_flush(connection);
        }
        if (memory)
            shmdt(memory);
    }
};

// Throws StreamError when the filter is missing, the root depth isn't 24 or 32, the content is
// gone, the source rectangle misses the display, or Render is absent where composition may be
// needed.
X11FrameGrabber::X11FrameGrabber(XcbConnection& connection, ContentFilterRef filter, std::optional<Rect> sourceRect,
                                 bool showsCursor)
    : m_connection(connection)
    , m_filter(std::move(filter))
    , m_reader(connection)
    , m_sourceRect(sourceRect)
    , m_showsCursor(showsCursor)
{
    xcb_connection_t* c = m_connection.get();
    const xcb_window_t root = m_connection.root();
    if (!m_filter)
        throw StreamError::make(StreamErrorCode::invalidParameter, QStringLiteral("No content filter."));
    // Pixels are read and copied as 4 bytes each, which these two depths give.
    if (m_connection.screen()->root_depth != 24 && m_connection.screen()->root_depth != 32)
        throw StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("Only 24- and 32-bit displays can be captured."));

    // Window mode asks for structure events on the client and, when the window manager framed it,
    // on the frame too, so moves, reparenting and destruction of either arrive.
    if (m_filter->style() == ContentFilter::Style::window) {
        m_mode = Mode::window;
        m_client = m_filter->window()->windowID;
        const std::optional<xcb_window_t> topLevel = m_connection.topLevelOf(m_client);
        if (!topLevel)
            throw StreamError::make(StreamErrorCode::contentUnavailable);
        m_topLevel = *topLevel;
        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, m_client, XCB_CW_EVENT_MASK, &structure);
        if (m_topLevel != m_client)
            xcb_change_window_attributes(c, m_topLevel, XCB_CW_EVENT_MASK, &structure);
        updateWindowGeometry();
    } else {
        m_displayID = m_filter->display()->displayID;
        const std::optional<RootRect> display = m_reader.displayPixels(m_displayID);
        if (!display)
            throw StreamError::make(StreamErrorCode::contentUnavailable);
        m_region = *display;
        if (m_sourceRect) {
            // The source rectangle, in points, becomes pixels within the display at the filter's
            // scale.
            m_region = pixelsWithin(m_region, *m_sourceRect, m_filter->pointPixelScale());
            if (m_region.isEmpty())
                throw StreamError::make(StreamErrorCode::invalidParameter, QStringLiteral("The source rectangle lies outside the display."));
        }
        // Only application filters composite every frame; display-based filters read the root.
        m_mode = m_filter->style() == ContentFilter::Style::application ? Mode::composite : Mode::root;
        // The background is painted only for a display filter, and not when the root itself is
        // among the excluded windows.
        m_paintBackground = m_filter->style() == ContentFilter::Style::display;
        for (const ShareableWindow& window : m_filter->excludedWindows())
            if (window.windowID == root)
                m_paintBackground = false;
        const uint32_t substructure = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Substructure events on the root report top-level windows being created, mapped, moved,
        // reparented or destroyed.
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &substructure);
        // Runs before mayComposite, which reads the excluded set it fills. Its damage watching
        // does nothing yet, because m_damage is still zero.
        resolveWindows();
    }

    // False only for a plain screen read: root mode with nothing excluded, the background shown,
    // menu bars included and no excluded applications. Any of these can need composition later,
    // even with no window excluded now.
    const bool mayComposite = m_mode != Mode::root || !m_excludedTopLevels.isEmpty() || !m_paintBackground
                              || !m_filter->includeMenuBar() || !m_filter->excludedApplications().isEmpty();
    if (mayComposite) {
        if (!m_connection.hasRender())
            throw StreamError::make(StreamErrorCode::failedToStart,
                                    QStringLiteral("The X server lacks the Render extension."));
        m_keeper = std::make_unique<X11WindowContentKeeper>(m_connection);
        XcbReply<xcb_render_query_pict_formats_reply_t> formats(
            xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
        if (formats) {
            const auto* infos = xcb_render_query_pict_formats_formats(formats.get());
            // Formats and the visual-to-format list are cached for formatForVisual; both stay
            // empty if the query fails, and every lookup then yields 0.
            m_formats.assign(infos, infos + xcb_render_query_pict_formats_formats_length(formats.get()));
            for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
                for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
                    for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                        m_visualFormats.push_back(*v.data);
        }
        // The background is composited only in the display modes.
        if (m_mode != Mode::window) {
            bool alpha = false;
            m_background = std::make_unique<X11DesktopBackground>(
                m_connection, formatForVisual(m_connection.screen()->root_visual, &alpha));
        }
    }
    if (m_connection.hasRandrMonitors())
        xcb_randr_select_input(c, root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    m_monitorCheck.start();
    if (m_connection.hasDamage()) {
        m_damage = xcb_generate_id(c);
        // In window mode only the captured top-level is watched; otherwise the whole root is. The
        // bounding-box level reports one rectangle per notify.
        xcb_damage_create(c, m_damage, m_mode == Mode::window ? m_topLevel : root, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
        // Needs m_damage set; watchWindowDamage returns early without it.
        watchWindowDamage();
    }
    // Sends the requests above without waiting for anything.
    xcb_flush(c);
}

// The target picture is freed before the pixmap it was made on.
X11FrameGrabber::~X11FrameGrabber()
{
    xcb_connection_t* c = m_connection.get();
    if (m_damage)
        xcb_damage_destroy(c, m_damage);
    for (const uint32_t damage : std::as_const(m_windowDamages))
        xcb_damage_destroy(c, damage);
    if (m_targetPicture)
        xcb_render_free_picture(c, m_targetPicture);
    if (m_targetPixmap)
        xcb_free_pixmap(c, m_targetPixmap);
    m_background.reset();
    m_keeper.reset();
    // These members are released explicitly so that requests their destructors send go out with
    // the flush below.
    m_shm.reset();
    xcb_flush(c);
}

// Rebuilds both sets from scratch. Each excluded window maps to its top-level, skipping the root,
// which only turns the background off. Excluded applications' windows follow. Menu bars are added
// when they aren't included. For application filters, the included set gets top-levels of included
// applications' windows that aren't themselves excluded. Windows without a top-level are skipped.
void X11FrameGrabber::resolveWindows()
{
    m_windowsDirty = false;
    m_excludedTopLevels.clear();
    m_includedTopLevels.clear();
    for (const ShareableWindow& window : m_filter->excludedWindows()) {
        if (window.windowID == m_connection.root())
            continue;
        if (const auto topLevel = m_connection.topLevelOf(window.windowID))
            m_excludedTopLevels.insert(*topLevel);
    }
    if (!m_filter->excludedApplications().isEmpty())
        excludeApplicationWindows();
    // The set of top-levels may have changed, so per-window damage objects are brought up to date.
    watchWindowDamage();
    const bool application = m_filter->style() == ContentFilter::Style::application;
    // A non-application filter that keeps menu bars needs nothing from the window list.
    if (!application && m_filter->includeMenuBar())
        return;
    const ShareableContent content = m_reader.readContent();
    for (const ShareableWindow& window : content.windows) {
        const auto topLevel = m_connection.topLevelOf(window.windowID);
        if (!topLevel)
            continue;
        if (!m_filter->includeMenuBar() && window.role == WindowRole::menuBar)
            m_excludedTopLevels.insert(*topLevel);
        if (application && window.owningApplication
            && m_filter->includedApplications().contains(*window.owningApplication)
            && !m_filter->excludedWindows().contains(window))
            m_includedTopLevels.insert(*topLevel);
    }
}

// With the windows redirected, one that draws where another covers it changes only its own
// pixmap, and the screen reports no damage. A frame composited from the pixmaps shows such a
// window (beneath a left-out window, or an application's window behind another), so each
// top-level window's own damage is watched as well.
void X11FrameGrabber::watchWindowDamage()
{
    // Per-window damage exists only where composition can happen, in the display modes, and with
    // Damage available.
    if (!m_keeper || !m_damage || m_mode == Mode::window)
        return;
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_connection.root()), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Windows that are no longer children of the root lose their damage object below, and new
    // children get one.
    QSet<xcb_window_t> current(children, children + xcb_query_tree_children_length(tree.get()));
    for (auto it = m_windowDamages.begin(); it != m_windowDamages.end();) {
        if (current.contains(it.key())) {
            ++it;
            continue;
        }
        xcb_damage_destroy(c, it.value()); // an error when the window took it along; ignored
        it = m_windowDamages.erase(it);
    }
    for (const xcb_window_t window : current) {
        if (m_windowDamages.contains(window))
            continue;
        const uint32_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
        m_windowDamages.insert(window, damage);
    }
}

// Runs whenever windows come and go, so that an excluded application's windows that appear
// during the capture are left out too, also those that bypass the window manager.
void X11FrameGrabber::excludeApplicationWindows()
{
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_connection.root()), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Attributes for all children are requested before any reply is awaited.
    std::vector<xcb_get_window_attributes_cookie_t> cookies(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        cookies[size_t(i)] = xcb_get_window_attributes(c, children[i]);
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, cookies[size_t(i)], nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const std::optional<ShareableApplication> application = applicationWithin(children[i]);
        if (!application)
            continue;
        for (const ShareableApplication& excluded : m_filter->excludedApplications())
            if (excluded.bundleIdentifier == application->bundleIdentifier)
                m_excludedTopLevels.insert(children[i]);
    }
}

// The application of a top-level window: that of the client the window manager framed in it,
// else its own (a window that bypasses the window manager). A frame may carry a class of its
// own, as i3's do ("i3-frame"), so the client is found by the WM_STATE its manager gives it.
std::optional<ShareableApplication> X11FrameGrabber::applicationWithin(xcb_window_t topLevel)
{
    // Looks at most three levels below the top-level; with no client found, the top-level's own
    // properties decide.
    const std::optional<xcb_window_t> client = clientWithin(topLevel, 3);
    return m_reader.applicationOf(client.value_or(topLevel));
}

// Depth-first search for a window carrying WM_STATE: the window itself, then its children, down to
// depth levels. Depth 0 checks only the window.
std::optional<xcb_window_t> X11FrameGrabber::clientWithin(xcb_window_t window, int depth)
{
    const xcb_atom_t wmState = m_connection.atom("WM_STATE");
    if (m_connection.property(window, wmState, wmState))
        return window;
    if (depth == 0)
        return std::nullopt;
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Children come bottom to top in stacking order, so walking backwards finds the topmost client
    // first.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
        if (const std::optional<xcb_window_t> client = clientWithin(children[i], depth - 1))
            return client;
    return std::nullopt;
}

// Refreshes, in window mode, the top-level's visual, its mapped state, its rectangle inside the
// border in root coordinates, the client's rectangle within it, and the crop. Throws
// contentUnavailable when a window can no longer be queried.
void X11FrameGrabber::updateWindowGeometry()
{
    xcb_connection_t* c = m_connection.get();
    auto geometryCookie = xcb_get_geometry(c, m_topLevel);
    auto attributesCookie = xcb_get_window_attributes(c, m_topLevel);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    if (!geometry || !attributes)
        throw StreamError::make(StreamErrorCode::contentUnavailable);
    m_windowVisual = attributes->visual;
    m_hasContent = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // A top-level's parent is the root, so x and y are root coordinates of the outer corner.
    // Adding the border gives the inside: x = 100 with border 2 gives 102.
    m_windowRect = {geometry->x + geometry->border_width, geometry->y + geometry->border_width, geometry->width,
                    geometry->height};
    const RootRect whole{0, 0, m_windowRect.width, m_windowRect.height};
    m_windowCrop = whole;
    m_clientRect = whole;
    if (m_client != m_topLevel) {
        auto clientCookie = xcb_get_geometry(c, m_client);
        auto offsetCookie = xcb_translate_coordinates(c, m_client, m_topLevel, 0, 0);
        XcbReply<xcb_get_geometry_reply_t> client(xcb_get_geometry_reply(c, clientCookie, nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> offset(xcb_translate_coordinates_reply(c, offsetCookie, nullptr));
        if (!client || !offset)
            throw StreamError::make(StreamErrorCode::contentUnavailable);
        // The client's position comes from translating its origin into the top-level's
        // coordinates.
        m_clientRect = {offset->dst_x, offset->dst_y, client->width, client->height};
    }
    if (m_sourceRect) {
        m_windowCrop = pixelsWithin(whole, *m_sourceRect, m_filter->pointPixelScale());
        if (m_windowCrop.isEmpty())
            m_windowCrop = whole;
    }
}

// Turns one event into the flags processEvents acts on: m_changed, m_gone, m_windowsDirty and the
// damage objects to acknowledge.
void X11FrameGrabber::handleEvent(const xcb_generic_event_t* event)
{
    // The high bit marks events sent by another client; it is masked off so those match too.
    const uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
        // An error of a request without reply: a window that vanished meanwhile.
    } else if (m_connection.hasDamage() && type == m_connection.damageEventBase() + XCB_DAMAGE_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        // Subtracting this object in processEvents empties its region, so that later damage is
        // reported again.
        m_damagedObjects.insert(notify->damage);
        // The area lies in the drawable, whose place on the screen the geometry gives.
        const RootRect area{notify->geometry.x + notify->area.x, notify->geometry.y + notify->area.y,
                            notify->area.width, notify->area.height};
        // In the display modes only damage overlapping the captured region counts. With a region
        // from x 1920 to 3839, damage at x 100 wanting 50 pixels is ignored.
        if (m_mode == Mode::window || !area.intersected(m_region).isEmpty())
            m_changed = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // Only destruction of the captured client or its frame ends window capture; any
        // destruction makes the window sets stale.
        if (m_mode == Mode::window && (notify->window == m_client || notify->window == m_topLevel))
            m_gone = true;
        m_windowsDirty = true;
    } else if (type == XCB_UNMAP_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY
               || type == XCB_REPARENT_NOTIFY || type == XCB_CREATE_NOTIFY) {
        if (m_mode == Mode::window) {
            // A reparented client may now sit in a new frame, so its top-level is found again;
            // none means it is gone.
            if (type == XCB_REPARENT_NOTIFY) {
                const auto topLevel = m_connection.topLevelOf(m_client);
                if (!topLevel) {
                    m_gone = true;
                } else {
                    m_topLevel = *topLevel;
                }
            }
            if (!m_gone)
                updateWindowGeometry();
        } else if (type != XCB_CONFIGURE_NOTIFY) {
            m_windowsDirty = true;
        }
        m_changed = true;
    } else if (m_connection.hasRandrMonitors() && type == m_connection.randrEventBase() + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
        if (m_mode != Mode::window) {
            bool found = false;
            // The display counts as gone once its ID is no longer listed.
            for (const ShareableDisplay& display : m_reader.readDisplays())
                found = found || display.displayID == m_displayID;
            m_gone = m_gone || !found;
        }
        m_changed = true;
    }
}

// Returns whether a new frame should be grabbed. Throws connectionLost when the connection failed,
// or contentUnavailable when the captured window or display vanished.
bool X11FrameGrabber::processEvents()
{
    xcb_connection_t* c = m_connection.get();
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)})
        handleEvent(event.get()); // freed also when a vanished window throws
    // The set is emptied before the loop, so each damaged object is acknowledged once per call.
    for (const uint32_t damage : std::exchange(m_damagedObjects, {}))
        xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
    bool gone = std::exchange(m_gone, false);
    // Monitors added or removed by RandR 1.5 send no event of their own: look once a second.
    if (m_mode != Mode::window && m_monitorCheck.elapsed() > 1000) {
        m_monitorCheck.restart();
        bool found = false;
        for (const ShareableDisplay& display : m_reader.readDisplays())
            found = found || display.displayID == m_displayID;
        gone = gone || !found;
    }
    // A lost connection is reported ahead of vanished content.
    if (m_connection.hasError())
        throw StreamError::make(StreamErrorCode::connectionLost);
    if (gone)
        throw StreamError::make(StreamErrorCode::contentUnavailable);
    if (m_windowsDirty && m_mode != Mode::window)
        resolveWindows();
    if (m_showsCursor && cursorMoved())
        m_changed = true;
    // Without Damage there is nothing to tell frames apart, so every call asks for one.
    if (!m_connection.hasDamage())
        m_changed = true;
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

// Reports a move only when the old or the new position lies within 64 pixels of the captured area.
// The position is stored either way. With an area from x 0 of width 1920, moving from 2100 to 2200
// doesn't count; moving from 1950 (below 1984) does.
bool X11FrameGrabber::cursorMoved()
{
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, m_connection.root()), nullptr));
    // A failed query counts as no move.
    if (!pointer || (pointer->root_x == m_cursorX && pointer->root_y == m_cursorY))
        return false;
    const RootRect area = m_mode == Mode::window ? m_windowRect : m_region;
    auto inside = [&](int x, int y) {
        return x >= area.x - 64 && y >= area.y - 64 && x < area.x + area.width + 64 && y < area.y + area.height + 64;
    };
    const bool relevant = inside(m_cursorX, m_cursorY) || inside(pointer->root_x, pointer->root_y);
    m_cursorX = pointer->root_x;
    m_cursorY = pointer->root_y;
    return relevant;
}

// The buffer only grows: one large enough is reused. A 1920×1080 frame needs 8,294,400 bytes. The
// buffer is shared memory attached by the server when that works; otherwise it is a heap vector.
void X11FrameGrabber::ensureShm(int width, int height)
{
    const size_t needed = size_t(width) * size_t(height) * 4;
    if (m_shm && m_shm->size >= needed)
        return;
    // The old segment is detached and unmapped before a new one is made.
    m_shm.reset();
    auto shm = std::make_unique<Shm>();
    shm->connection = m_connection.get();
    shm->size = needed;
    if (m_connection.hasShm()) {
        const int id = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
        if (id >= 0) {
            void* memory = shmat(id, nullptr, 0);
            if (memory != reinterpret_cast<void*>(-1)) {
                shm->memory = static_cast<uint8_t*>(memory);
                shm->segment = xcb_generate_id(m_connection.get());
                xcb_generic_error_t* error
                    = xcb_request_check(m_connection.get(), xcb_shm_attach_checked(m_connection.get(), shm->segment, id, 0));
                // The server refused the attach: the segment stays zero and the mapped memory is
                // unmapped by Shm's destructor.
                if (error) {
                    std::free(error);
                    shm->segment = 0;
                }
            }
            shmctl(id, IPC_RMID, nullptr); // freed once both sides detach
        }
    }
    if (!shm->segment)
        shm->fallback.resize(needed);
    m_shm = std::move(shm);
}

// A pixmap of the root's depth with a picture in the root visual's format, rebuilt only when the
// size changes. The old picture is freed before its pixmap.
void X11FrameGrabber::ensureTarget(int width, int height)
{
    if (m_targetPixmap && m_targetWidth == width && m_targetHeight == height)
        return;
    xcb_connection_t* c = m_connection.get();
    if (m_targetPicture)
        xcb_render_free_picture(c, m_targetPicture);
    if (m_targetPixmap)
        xcb_free_pixmap(c, m_targetPixmap);
    m_targetPixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, m_connection.screen()->root_depth, m_targetPixmap, m_connection.root(), uint16_t(width),
                      uint16_t(height));
    m_targetPicture = xcb_generate_id(c);
    bool alpha = false;
    xcb_render_create_picture(c, m_targetPicture, m_targetPixmap,
                              formatForVisual(m_connection.screen()->root_visual, &alpha), 0, nullptr);
    m_targetWidth = width;
    m_targetHeight = height;
}

// Finds the visual's format in the cached lists and reports through hasAlpha whether it has an
// alpha channel. Returns 0 with no alpha for a visual it doesn't know, including when the formats
// couldn't be queried.
xcb_render_pictformat_t X11FrameGrabber::formatForVisual(xcb_visualid_t visual, bool* hasAlpha)
{
    for (const xcb_render_pictvisual_t& entry : m_visualFormats) {
        if (entry.visual != visual)
            continue;
        for (const xcb_render_pictforminfo_t& info : m_formats)
            if (info.id == entry.format) {
                *hasAlpha = info.direct.alpha_mask != 0;
                return info.id;
            }
    }
    *hasAlpha = false;
    return 0;
}

// Builds area's image in the target, with area's top-left at (0, 0). It starts opaque black, adds
// the background when enabled, then adds each viewable InputOutput root child from bottom to top,
// skipping excluded ones and, in composite mode, those not included.
void X11FrameGrabber::compositeDisplay(const RootRect& area)
{
    xcb_connection_t* c = m_connection.get();
    const xcb_window_t root = m_connection.root();
    ensureTarget(area.width, area.height);
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{0, 0, uint16_t(area.width), uint16_t(area.height)};
    xcb_render_fill_rectangles(c, kPictOpSrc, m_targetPicture, black, 1, &all);

    if (m_paintBackground && m_background)
        m_background->paint(m_targetPicture, area);

    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    attributeCookies.resize(size_t(count));
    geometryCookies.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        attributeCookies[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        geometryCookies[size_t(i)] = xcb_get_geometry(c, children[i]);
    }
    const bool application = m_mode == Mode::composite;
    bool alpha = false;
    const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[size_t(i)], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[size_t(i)], nullptr));
        const xcb_window_t child = children[i];
        // InputOnly windows have no contents to draw.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        if (m_excludedTopLevels.contains(child) || (application && !m_includedTopLevels.contains(child)))
            continue;
        // Only the inside of each window is drawn, not its border.
        const RootRect inside{geometry->x + geometry->border_width, geometry->y + geometry->border_width,
                              geometry->width, geometry->height};
        const RootRect visible = inside.intersected(area);
        if (visible.isEmpty())
            continue;
        const xcb_render_pictformat_t format = formatForVisual(attributes->visual, &alpha);
        if (!format)
            continue;
        const xcb_render_picture_t picture = xcb_generate_id(c);
        // Include-inferiors makes the picture show the window's subwindows as well.
        xcb_render_create_picture(c, picture, child, format, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
        // Windows with alpha are blended over what lies beneath; opaque ones are copied. A window
        // inside at (100, 50) with area at (0, 0) gives source offset (0, 0) and destination (100,
        // 50).
        xcb_render_composite(c, alpha ? kPictOpOver : kPictOpSrc, picture, XCB_NONE, m_targetPicture,
                             int16_t(visible.x - inside.x), int16_t(visible.y - inside.y), 0, 0,
                             int16_t(visible.x - area.x), int16_t(visible.y - area.y), uint16_t(visible.width),
                             uint16_t(visible.height));
        xcb_render_free_picture(c, picture);
    }
}

void X11FrameGrabber::compositeWindow()
{
    xcb_connection_t* c = m_connection.get();
    // The target has the crop's size, and the crop's corner in the window is copied to its (0, 0).
    ensureTarget(m_windowCrop.width, m_windowCrop.height);
    bool alpha = false;
    const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, m_topLevel, formatForVisual(m_windowVisual, &alpha),
                              XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    if (m_connection.hasXFixes())
        clipToWindowShape();
    xcb_render_composite(c, kPictOpSrc, picture, XCB_NONE, m_targetPicture, int16_t(m_windowCrop.x),
                         int16_t(m_windowCrop.y), 0, 0, 0, 0, uint16_t(m_windowCrop.width), uint16_t(m_windowCrop.height));
    xcb_render_free_picture(c, picture);
    if (m_connection.hasXFixes())
        xcb_xfixes_set_picture_clip_region(c, m_targetPicture, XCB_NONE, 0, 0);
}

// Fills the target black, then clips it to the top-level's bounding shape, minus the parts of the
// client's rectangle outside the client's own shape.
void X11FrameGrabber::clipToWindowShape()
{
    // Outside a shaped window's shape its pixmap holds whatever the screen showed there when
    // redirection began: other windows' pixels, which must not show.
    xcb_connection_t* c = m_connection.get();
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{0, 0, uint16_t(m_windowCrop.width), uint16_t(m_windowCrop.height)};
    xcb_render_fill_rectangles(c, kPictOpSrc, m_targetPicture, black, 1, &all);
    const xcb_xfixes_region_t shape = xcb_generate_id(c);
    xcb_xfixes_create_region_from_window(c, shape, m_topLevel, XCB_SHAPE_SK_BOUNDING);
    if (m_client != m_topLevel) {
        // A window manager need not give its frame the shape of the window inside.
        const xcb_rectangle_t clientArea{int16_t(m_clientRect.x), int16_t(m_clientRect.y), uint16_t(m_clientRect.width),
                                         uint16_t(m_clientRect.height)};
        const xcb_xfixes_region_t client = xcb_generate_id(c);
        const xcb_xfixes_region_t clientShape = xcb_generate_id(c);
        xcb_xfixes_create_region(c, client, 1, &clientArea);
        xcb_xfixes_create_region_from_window(c, clientShape, m_client, XCB_SHAPE_SK_BOUNDING);
        xcb_xfixes_translate_region(c, clientShape, int16_t(m_clientRect.x), int16_t(m_clientRect.y));
        // Subtraction puts source1 − source2 in the destination. Here client becomes the client's
        // rectangle minus its shape; the next line removes that from the frame's shape.
        xcb_xfixes_subtract_region(c, client, clientShape, client);
        xcb_xfixes_subtract_region(c, shape, client, shape);
        xcb_xfixes_destroy_region(c, client);
        xcb_xfixes_destroy_region(c, clientShape);
    }
    // The region is in window coordinates; the offset −crop matches it to the target. With crop x
    // = 10, window pixel 10 falls on target pixel 0.
    xcb_xfixes_set_picture_clip_region(c, m_targetPicture, shape, int16_t(-m_windowCrop.x), int16_t(-m_windowCrop.y));
    xcb_xfixes_destroy_region(c, shape);
}

// Returns the part of each viewable excluded top-level that lies within the captured region,
// border included; the areas may overlap.
QList<RootRect> X11FrameGrabber::visibleExcludedAreas()
{
    xcb_connection_t* c = m_connection.get();
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    for (const xcb_window_t window : m_excludedTopLevels)
        cookies.emplace_back(xcb_get_window_attributes(c, window), xcb_get_geometry(c, window));
    QList<RootRect> areas;
    for (const auto& [attributesCookie, geometryCookie] : cookies) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The border is included on both sides, so the patch covers everything the excluded window
        // shows.
        const RootRect outer{geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                             geometry->height + 2 * geometry->border_width};
        const RootRect visible = outer.intersected(m_region);
        if (!visible.isEmpty())
            areas.append(visible);
    }
    return areas;
}

// Reads area from source into the pixel buffer and points image.data at it. The buffer belongs to
// m_shm, so the data stays valid until ensureShm replaces it. Throws connectionLost or
// contentUnavailable when no reply comes.
void X11FrameGrabber::readInto(xcb_drawable_t source, const RootRect& area, GrabbedImage& image)
{
    xcb_connection_t* c = m_connection.get();
    if (m_shm->segment) {
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, source, int16_t(area.x), int16_t(area.y), uint16_t(area.width), uint16_t(area.height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_shm->segment, 0),
            nullptr));
        if (!reply)
            throw StreamError::make(m_connection.hasError() ? StreamErrorCode::connectionLost : StreamErrorCode::contentUnavailable);
        // The server wrote the pixels at offset 0 of the segment.
        image.data = m_shm->memory;
        return;
    }
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, int16_t(area.x), int16_t(area.y), uint16_t(area.width),
                      uint16_t(area.height), ~0u),
        nullptr));
    if (!reply)
        throw StreamError::make(m_connection.hasError() ? StreamErrorCode::connectionLost : StreamErrorCode::contentUnavailable);
    // The copy is capped at the buffer's size; bytes beyond a shorter reply keep what they held.
    std::memcpy(m_shm->fallback.data(), xcb_get_image_data(reply.get()),
                std::min<size_t>(m_shm->fallback.size(), size_t(xcb_get_image_data_length(reply.get()))));
    image.data = m_shm->fallback.data();
}

GrabbedImage X11FrameGrabber::grab()
{
    GrabbedImage image = grabOnce();
    // A window mapped after processEvents() looked but before the pixels were read may be one
    // of an excluded application; its events are queued by the time the pixels arrive.
    if (!m_filter->excludedApplications().isEmpty() && m_mode != Mode::window) {
        // Looks only at events already read from the connection; nothing new is fetched from the
        // server.
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_queued_event(m_connection.get())})
            handleEvent(event.get());
        if (m_windowsDirty) {
            resolveWindows();
            // The frame is grabbed again with the new windows left out, replacing the first.
            image = grabOnce();
        }
    }
    return image;
}

// Chooses source and area by mode. Window mode reads the composited window crop. Composite mode,
// or a display without its background, reads the whole region composited. Root mode with excluded
// windows reads the screen and patches it. Otherwise it reads the screen as is. The cursor origin
// is the root position of the image's top-left pixel.
GrabbedImage X11FrameGrabber::grabOnce()
{
    xcb_connection_t* c = m_connection.get();
    xcb_drawable_t source = m_connection.root();
    RootRect area = m_region;
    int cursorOriginX = m_region.x, cursorOriginY = m_region.y;
    QList<RootRect> patches;
    if (m_mode == Mode::window) {
        compositeWindow();
        source = m_targetPixmap;
        area = {0, 0, m_windowCrop.width, m_windowCrop.height};
        // The image starts at the window's inside corner plus the crop's offset.
        cursorOriginX = m_windowRect.x + m_windowCrop.x;
        cursorOriginY = m_windowRect.y + m_windowCrop.y;
    } else if (m_mode == Mode::composite || !m_paintBackground) {
        compositeDisplay(m_region);
        source = m_targetPixmap;
        area = {0, 0, m_region.width, m_region.height};
    } else if (!m_excludedTopLevels.isEmpty()) {
        // The screen as it is, with what lies under each visible excluded window composited
        // into its place: as cheap as a plain grab while those windows are small or away.
        patches = visibleExcludedAreas();
    }
    ensureShm(area.width, area.height);
    // Rows are packed tightly: 4 bytes per pixel and no padding.
    GrabbedImage image{nullptr, area.width, area.height, area.width * 4};
    readInto(source, area, image);
    // Each patch is composited and copied row by row to its offset in the region. With the region
    // at (1920, 0), a patch at (2000, 100) starts at row 100, byte 80 × 4 = 320.
    for (const RootRect& patch : patches) {
        compositeDisplay(patch);
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_targetPixmap, 0, 0, uint16_t(patch.width), uint16_t(patch.height), ~0u),
            nullptr));
        // A patch whose read fails keeps the screen's pixels there.
        if (!reply)
            continue;
        const uint8_t* pixels = xcb_get_image_data(reply.get());
        for (int y = 0; y < patch.height; ++y)
            std::memcpy(image.data + size_t(patch.y - m_region.y + y) * size_t(image.bytesPerRow) + size_t(patch.x - m_region.x) * 4,
                        pixels + size_t(y) * size_t(patch.width) * 4, size_t(patch.width) * 4);
    }
    // The cursor is drawn after the patches so it stays on top.
    if (m_showsCursor && m_connection.hasXFixes())
        drawCursor(image, cursorOriginX, cursorOriginY);
    return image;
}

// Blends the cursor image onto the frame. Rows and columns outside the image are skipped by the
// loop bounds.
void X11FrameGrabber::drawCursor(const GrabbedImage& image, int originX, int originY)
{
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!cursor)
        return;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // The cursor's x and y give its hotspot; subtracting the hotspot gives the image's top-left,
    // then the frame's origin gives its place in the frame.
    const int left = cursor->x - cursor->xhot - originX;
    const int top = cursor->y - cursor->yhot - originY;
    for (int y = std::max(0, -top); y < cursor->height && top + y < image.height; ++y) {
        uint8_t* row = image.data + size_t(top + y) * size_t(image.bytesPerRow);
        for (int x = std::max(0, -left); x < cursor->width && left + x < image.width; ++x) {
            const uint32_t argb = pixels[y * cursor->width + x]; // premultiplied
            const uint32_t alpha = argb >> 24;
            if (!alpha)
                continue;
            uint8_t* pixel = row + size_t(left + x) * 4;
            const uint32_t keep = 255 - alpha;
            // Premultiplied blend: source + destination × (255 − alpha) / 255, rounded. Alpha 128,
            // source 100 and destination 200 give 100 + (25400 + 127) / 255 = 200. Bytes 0 to 2
            // take blue, green and red; byte 3 is left as it was.
            pixel[0] = uint8_t((argb & 0xff) + (pixel[0] * keep + 127) / 255);
            pixel[1] = uint8_t(((argb >> 8) & 0xff) + (pixel[1] * keep + 127) / 255);
            pixel[2] = uint8_t(((argb >> 16) & 0xff) + (pixel[2] * keep + 127) / 255);
        }
    }
}

} // namespace ravelt
