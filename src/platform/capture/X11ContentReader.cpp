/*
 * Reads the screen layout and the window list from the X server and turns them into shareable
 * content. Monitors come from RandR, or from a single whole-screen fallback, and take their scale
 * factors from the Qt screens. Rectangles in root-window pixels are mapped into model coordinates
 * through Qt's per-screen coordinates, relative to the primary monitor. readContent reads the
 * monitors once and passes that list to every display and window it builds. Windows come from the
 * EWMH client lists; m_listed, when present, follows each window read and closes those that
 * vanish. A synthetic background window spanning all displays is always appended.
 */
#include "platform/capture/X11ContentReader.h"

#include "platform/core/AppInfo.h"

#include <xcb/randr.h>

#include <unistd.h>

namespace ravelt {

// Rectangles that only touch count as disjoint and give the empty default; e.g. {0,0,10,10} with
// {10,0,5,5} gives x0 = x1 = 10, so the result is empty.
RootRect RootRect::intersected(const RootRect& other) const
{
    const int x0 = std::max(x, other.x);
    const int y0 = std::max(y, other.y);
    const int x1 = std::min(x + width, other.x + other.width);
    const int y1 = std::min(y + height, other.y + other.height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Each coordinate is rounded on its own, so the pixel rectangle can stick out of the area by a
// rounding error. Small overshoots are moved back inside, and anything further is clipped by the
// final intersection. The result is in root coordinates.
RootRect pixelsWithin(const RootRect& area, const Rect& points, double scale)
{
    const int width = int(std::lround(pixelsOf(points.width(), scale)));
    const int height = int(std::lround(pixelsOf(points.height(), scale)));
    int x = int(std::lround(pixelsOf(points.x(), scale)));
    int y = int(std::lround(pixelsOf(points.y(), scale)));
    // Rounding half a point up to an even side overshoots by at most two pixels.
    constexpr int roundingOvershoot = 2;
    // For example, with limit 100, origin -1 becomes 0, and origin 95 with side 7 (overshoot 2)
    // becomes 93. Origin 94 with side 9 (overshoot 3) stays, and the intersection trims the width
    // to 6.
    auto movedInside = [](int origin, int side, int limit) {
        if (origin < 0 && origin >= -roundingOvershoot)
            return 0;
        const int overshoot = origin + side - limit;
        if (overshoot > 0 && overshoot <= roundingOvershoot)
            return std::max(origin - overshoot, 0);
        return origin;
    };
    x = movedInside(x, width, area.width);
    y = movedInside(y, height, area.height);
    // Positions so far are relative to the area; adding its origin gives root pixels.
    return RootRect{area.x + x, area.y + y, width, height}.intersected(area);
}

X11ContentReader::X11ContentReader(XcbConnection& connection, QList<Screen> screens, X11ListedWindows* listed)
    : m_connection(connection)
    , m_screens(std::move(screens))
    , m_listed(listed)
{
}

// Each call queries the server afresh. The 1 asks RandR for active monitors only.
QList<X11ContentReader::Monitor> X11ContentReader::readMonitors()
{
    QList<Monitor> monitors;
    xcb_connection_t* c = m_connection.get();
    if (m_connection.hasRandrMonitors()) {
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, m_connection.root(), 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                QString name;
                XcbReply<xcb_get_atom_name_reply_t> atomName(
                    xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
                if (atomName)
                    name = QString::fromUtf8(xcb_get_atom_name_name(atomName.get()),
                                             xcb_get_atom_name_name_length(atomName.get()));
                // The monitor's id is its first output, or its name atom when it has no outputs.
                const uint32_t id = xcb_randr_monitor_info_outputs_length(info) > 0
                                        ? xcb_randr_monitor_info_outputs(info)[0]
                                        : info->name;
                monitors.append({id, name, {info->x, info->y, info->width, info->height}, info->primary != 0, 1.0});
            }
        }
    }
    // Used when RandR monitors are unsupported, the request fails or it lists none: one primary
    // monitor with id 1 covers the whole X screen.
    if (monitors.isEmpty()) {
        const xcb_screen_t* screen = m_connection.screen();
        monitors.append({1, QStringLiteral("screen"), {0, 0, screen->width_in_pixels, screen->height_in_pixels}, true, 1.0});
    }
    // A monitor defaults to the first Qt screen's factor and takes that of the screen whose
    // displayNumber equals its id; with no Qt screens it keeps 1.0.
    for (Monitor& monitor : monitors) {
        if (!m_screens.isEmpty())
            monitor.scale = m_screens.first().scaleFactor;
        for (const Screen& screen : std::as_const(m_screens)) {
            if (screen.displayNumber == monitor.id)
                monitor.scale = screen.scaleFactor;
        }
    }
    return monitors;
}

// The monitor flagged primary, else the one at the root window's origin, else the first.
const X11ContentReader::Monitor& X11ContentReader::primaryOf(const QList<Monitor>& monitors) const
{
    for (const Monitor& monitor : monitors) {
        if (monitor.primary)
            return monitor;
    }
    for (const Monitor& monitor : monitors) {
        if (monitor.rect.x == 0 && monitor.rect.y == 0)
            return monitor;
    }
    return monitors.first();
}

// A rectangle that spans monitors of different ratios is measured with the ratio of the one
// holding its centre, the screen Qt puts a window on; the primary's when no monitor does.
const X11ContentReader::Monitor& X11ContentReader::monitorAt(const QList<Monitor>& monitors,
                                                             const RootRect& rect) const
{
    // Uses integer halves: {1900,0,100,50} has its centre at (1950,25), so it is measured on a
    // monitor starting at x 1920.
    const RootRect centre{rect.x + rect.width / 2, rect.y + rect.height / 2, 1, 1};
    for (const Monitor& monitor : monitors) {
        if (!monitor.rect.intersected(centre).isEmpty())
            return monitor;
    }
    return primaryOf(monitors);
}

// The rectangle is converted with the measuring monitor's origin and scale, and the primary
// monitor is converted with its own. Both go to Screen::fromQt, so the result also depends on
// where the primary lies.
Rect X11ContentReader::modelRectOf(const RootRect& rootRect, const Monitor& measuredOn,
                                   const QList<Monitor>& monitors) const
{
    auto toQt = [](const RootRect& rect, const Monitor& monitor) {
        return Screen::pixelsToQt(QRectF(rect.x, rect.y, rect.width, rect.height),
                                  QPointF(monitor.rect.x, monitor.rect.y), monitor.scale);
    };
    const Monitor& primary = primaryOf(monitors);
    return Screen::fromQt(toQt(rootRect, measuredOn), toQt(primary.rect, primary));
}

QList<ShareableDisplay> X11ContentReader::displaysOf(const QList<Monitor>& monitors) const
{
    QList<ShareableDisplay> displays;
    // Each display is measured on its own monitor.
    for (const Monitor& monitor : monitors)
        displays.append({monitor.id, modelRectOf(monitor.rect, monitor, monitors), monitor.scale, monitor.name});
    return displays;
}

QList<ShareableDisplay> X11ContentReader::readDisplays()
{
    return displaysOf(readMonitors());
}

// Answers in root pixels from a fresh monitor query; an id no longer present gives nullopt.
std::optional<RootRect> X11ContentReader::displayPixels(uint32_t displayID)
{
    for (const Monitor& monitor : readMonitors()) {
        if (monitor.id == displayID)
            return monitor.rect;
    }
    return std::nullopt;
}

// A desktop type wins over dock, and a window with no dock type, including none at all, is normal.
WindowRole X11ContentReader::roleOf(xcb_window_t client, const RootRect& frame, const QList<Monitor>& monitors)
{
    const QList<uint32_t> types = m_connection.property32(client, m_connection.atom("_NET_WM_WINDOW_TYPE"));
    if (types.contains(m_connection.atom("_NET_WM_WINDOW_TYPE_DESKTOP")))
        return WindowRole::desktop;
    if (!types.contains(m_connection.atom("_NET_WM_WINDOW_TYPE_DOCK")))
        return WindowRole::normal;
    // A dock that spans most of a display's top edge is that display's menu bar.
    for (const Monitor& monitor : monitors) {
        // The dock must be flush with the monitor's top, overlap it horizontally, cover at least
        // half its width and be under a quarter of its height. On a 1920x1080 monitor at the
        // origin, {0,0,1920,30} is a menu bar and {0,1050,1920,30} stays a dock.
        if (frame.y == monitor.rect.y && frame.x < monitor.rect.x + monitor.rect.width && frame.x + frame.width > monitor.rect.x
            && frame.width * 2 >= monitor.rect.width && frame.height * 4 < monitor.rect.height)
            return WindowRole::menuBar;
    }
    return WindowRole::dock;
}

static bool isThisHost(const std::optional<QByteArray>& machine)
{
    // A window with no client-machine property counts as local.
    if (!machine)
        return true;
    char host[256] = {};
    // Leaving the last byte untouched keeps the name terminated even when it is truncated.
    gethostname(host, sizeof host - 1);
    // constData stops at the first NUL, and the property is trimmed of whitespace before
    // comparing.
    return QByteArray(machine->constData()).trimmed() == QByteArray(host);
}

std::optional<ShareableApplication> X11ContentReader::applicationOf(xcb_window_t client)
{
    const std::optional<uint32_t> pid = m_connection.cardinal(client, m_connection.atom("_NET_WM_PID"));
    QString className;
    if (auto wmClass = m_connection.property(client, XCB_ATOM_WM_CLASS)) {
        const QList<QByteArray> parts = wmClass->split('\0');
        // WM_CLASS holds NUL-separated instance and class names; the class, the second part, is
        // preferred, else the first.
        className = QString::fromUtf8(parts.value(1, parts.value(0)));
    }
    // ravelt's own windows carry the application identifier, whatever toolkit made them.
    const bool ownWindow = pid && int64_t(*pid) == int64_t(getpid())
                           && isThisHost(m_connection.property(client, XCB_ATOM_WM_CLIENT_MACHINE));
    const std::optional<QString> ownIdentifier = ownWindow ? AppInfo::bundleIdentifier() : std::nullopt;
    // Nothing is returned only when there is no identifier, no class and no pid. With just a pid,
    // the identifier and name stay empty.
    if (!ownIdentifier && className.isEmpty() && !pid)
        return std::nullopt;
    ShareableApplication application;
    application.bundleIdentifier = ownIdentifier ? *ownIdentifier : className;
    application.applicationName = className.isEmpty() ? application.bundleIdentifier : className;
    // 0 stands for an unknown pid.
    application.processID = pid ? int64_t(*pid) : 0;
    return application;
}

std::optional<ShareableWindow> X11ContentReader::readWindow(xcb_window_t client, const QList<Monitor>& monitors,
                                                            uint32_t currentDesktop, xcb_window_t activeWindow)
{
    xcb_connection_t* c = m_connection.get();
    // The window is followed before it is checked, and a window that turns out unreadable is
    // closed again below.
    const uint64_t instance = m_listed ? m_listed->follow(client) : 0;
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client), nullptr));
    // Geometry is read from the top-level window, while attributes and properties come from the
    // client itself.
    const std::optional<xcb_window_t> topLevel = m_connection.topLevelOf(client);
    XcbReply<xcb_get_geometry_reply_t> geometry(
        topLevel ? xcb_get_geometry_reply(c, xcb_get_geometry(c, *topLevel), nullptr) : nullptr);
    if (!attributes || !geometry) {
        if (m_listed)
            m_listed->close(client);
        return std::nullopt;
    }
    const int border = geometry->border_width;
    // The border is counted on both sides: 800x600 with border 1 gives 802x602.
    const RootRect frame{geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border};

    ShareableWindow window;
    window.windowID = client;
    window.instance = instance;
    // The UTF-8 _NET_WM_NAME is preferred; the older WM_NAME is read as Latin-1.
    if (auto name = m_connection.property(client, m_connection.atom("_NET_WM_NAME"), m_connection.atom("UTF8_STRING")))
        window.title = QString::fromUtf8(*name);
    else if (auto legacy = m_connection.property(client, XCB_ATOM_WM_NAME))
        window.title = QString::fromLatin1(*legacy);

    window.owningApplication = applicationOf(client);

    const Monitor& measuredOn = monitorAt(monitors, frame);
    window.frame = modelRectOf(frame, measuredOn, monitors);
    window.scaleFactor = measuredOn.scale;
    const std::optional<uint32_t> desktop = m_connection.cardinal(client, m_connection.atom("_NET_WM_DESKTOP"));
    // 0xFFFFFFFF is the EWMH value for all desktops. A window without the property counts as on
    // the current desktop.
    const bool onCurrentDesktop = !desktop || *desktop == 0xFFFFFFFFu || *desktop == currentDesktop;
    const bool hidden = m_connection.property32(client, m_connection.atom("_NET_WM_STATE"))
                            .contains(m_connection.atom("_NET_WM_STATE_HIDDEN"));
    // Visible only if mapped and viewable, on the current desktop and not hidden by the window
    // manager.
    window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && onCurrentDesktop && !hidden;
    window.isActive = client == activeWindow;
    window.role = roleOf(client, frame, monitors);
    return window;
}

ShareableWindow X11ContentReader::backgroundWindow(const QList<ShareableDisplay>& displays,
                                                   const QList<Monitor>& monitors)
{
    ShareableWindow background;
    background.windowID = m_connection.root();
    background.instance = m_listed ? m_listed->follow(background.windowID) : 0;
    background.title = QStringLiteral("Desktop Background");
    background.isOnScreen = true;
    background.role = WindowRole::desktop;
    background.scaleFactor = primaryOf(monitors).scale;
    // With no displays the frame stays an empty Rect. Otherwise it grows to the union; e.g.
    // {0,0,1440,900} and {1440,0,1920,1080} give {0,0,3360,1080}.
    Rect bounds = displays.isEmpty() ? Rect() : displays.first().frame;
    for (const ShareableDisplay& display : displays) {
        const double x0 = std::min(bounds.minX(), display.frame.minX()), y0 = std::min(bounds.minY(), display.frame.minY());
        const double x1 = std::max(bounds.maxX(), display.frame.maxX()), y1 = std::max(bounds.maxY(), display.frame.maxY());
        bounds = {x0, y0, x1 - x0, y1 - y0};
    }
    background.frame = bounds;
    return background;
}

ShareableContent X11ContentReader::readContent()
{
    ShareableContent content;
    const QList<Monitor> monitors = readMonitors();
    content.displays = displaysOf(monitors);

    const xcb_window_t root = m_connection.root();
    QList<uint32_t> clients = m_connection.property32(root, m_connection.atom("_NET_CLIENT_LIST_STACKING"));
    // The plain client list is used only when the stacking list is empty or absent; the reversed
    // walk below then follows that list's order instead.
    if (clients.isEmpty())
        clients = m_connection.property32(root, m_connection.atom("_NET_CLIENT_LIST"));
    const uint32_t currentDesktop = m_connection.cardinal(root, m_connection.atom("_NET_CURRENT_DESKTOP")).value_or(0);
    // Without the property no client matches, so no window is active.
    const xcb_window_t active = m_connection.cardinal(root, m_connection.atom("_NET_ACTIVE_WINDOW")).value_or(0);

    // The stacking list runs bottom to top; the content lists windows front to back.
    for (auto it = clients.crbegin(); it != clients.crend(); ++it) {
        std::optional<ShareableWindow> window = readWindow(*it, monitors, currentDesktop, active);
        if (!window)
            continue;
        // Applications are listed once each, in the order their front-most window appears.
        if (window->owningApplication && !content.applications.contains(*window->owningApplication))
            content.applications.append(*window->owningApplication);
        content.windows.append(*window);
    }
    // The background comes last, behind every client window.
    content.windows.append(backgroundWindow(content.displays, monitors));
    return content;
}

} // namespace ravelt
