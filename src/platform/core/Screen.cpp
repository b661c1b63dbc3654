/*
 * Translates between Qt's screens and coordinates, the X server's root-window pixels and the
 * model's bottom-left-origin points. On X11 it reads RandR monitors through Qt's own xcb
 * connection. It matches them to QScreens by name or by native rectangle, which gives each screen
 * its display number and exact pixel rectangle. The model conversions translate against the
 * primary screen's Qt geometry and flip vertically, while the pixel conversions scale distances
 * from a screen's origin by its device pixel ratio. Outside X11 the monitor list is empty, so
 * lookups fall back to Qt's geometry and the pointer query yields nothing.
 */
#include "platform/core/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <memory>
#include <xcb/randr.h>

namespace ravelt {

namespace {

// One active RandR monitor: its first output id, or its name atom when it has no outputs, plus its
// name and rectangle.
struct RandrMonitor {
    uint32_t output = 0;
    QString name;
    QRect rect; // root-window pixels
};

// The RandR monitors of Qt's own X connection; empty on other platforms.
QList<RandrMonitor> randrMonitors()
{
    QList<RandrMonitor> monitors;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return monitors;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root)
        return monitors;
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&free)> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr), &free);
    if (!reply)
        return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        RandrMonitor monitor;
        monitor.output = xcb_randr_monitor_info_outputs_length(info) > 0 ? xcb_randr_monitor_info_outputs(info)[0]
                                                                        : info->name;
        monitor.rect = QRect(info->x, info->y, info->width, info->height);
        std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&free)> atom(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr), &free);
        // A failed atom lookup leaves the name empty, so that monitor can then match only by
        // rectangle.
        if (atom)
            monitor.name = QString::fromUtf8(xcb_get_atom_name_name(atom.get()), xcb_get_atom_name_name_length(atom.get()));
        monitors.append(monitor);
    }
    return monitors;
}

QRect nativeRect(const QScreen* screen)
{
    const QRectF geometry(screen->geometry());
    // Scales the screen's Qt geometry about its own top-left, which Qt keeps in native pixels: a
    // screen at (1920, 0) sized 1280 by 720 at ratio 1.5 becomes (1920, 0) sized 1920 by 1080.
    return Screen::qtToPixels(geometry, geometry.topLeft(), screen->devicePixelRatio()).toRect();
}

// Without RandR monitors the whole X screen is display 1, as the capture layer numbers it.
uint32_t displayNumberOf(const QScreen* screen, const QList<RandrMonitor>& monitors)
{
    // Every monitor is checked by name before any is checked by rectangle, so a name match wins
    // over an equal rectangle elsewhere.
    for (const RandrMonitor& monitor : monitors) {
        if (monitor.name == screen->name())
            return monitor.output;
    }
    for (const RandrMonitor& monitor : monitors) {
        if (monitor.rect == nativeRect(screen))
            return monitor.output;
    }
    // If there are monitors but none matches, the result is 0.
    return monitors.isEmpty() ? 1 : 0;
}

QRectF primaryGeometry()
{
    const QScreen* primary = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    // Without a primary screen the geometry is an empty rectangle at the origin, so conversions
    // use zero offsets and zero height.
    return primary ? QRectF(primary->geometry()) : QRectF();
}

Screen makeScreen(const QScreen* screen, const QList<RandrMonitor>& monitors, const QRectF& primary)
{
    return Screen{Screen::fromQt(QRectF(screen->geometry()), primary), screen->devicePixelRatio(),
                  displayNumberOf(screen, monitors), screen->name()};
}

} // namespace

QList<Screen> Screen::screens()
{
    QList<Screen> result;
    if (!qGuiApp)
        return result;
    const QList<RandrMonitor> monitors = randrMonitors();
    const QRectF primary = primaryGeometry();
    const QScreen* primaryScreen = QGuiApplication::primaryScreen();
    // The primary screen goes first, then every other screen in Qt's order; skipping the primary
    // in the loop keeps it from being listed twice.
    if (primaryScreen)
        result.append(makeScreen(primaryScreen, monitors, primary));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primaryScreen)
            result.append(makeScreen(screen, monitors, primary));
    }
    return result;
}

std::optional<Screen> Screen::primary()
{
    const QList<Screen> all = screens();
    // screens() puts the primary first, so its first entry is the result; the result is empty
    // without a GUI application or without screens.
    return all.isEmpty() ? std::nullopt : std::optional(all.first());
}

std::optional<Screen> Screen::fromQScreen(const QScreen* screen)
{
    if (!screen || !qGuiApp)
        return std::nullopt;
    // Queries the X server afresh on every call.
    return makeScreen(screen, randrMonitors(), primaryGeometry());
}

QScreen* Screen::qScreen() const
{
    if (!qGuiApp)
        return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Names are the only key; if two screens share a name, the first in Qt's list wins.
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

Rect Screen::fromQt(const QRectF& rect, const QRectF& primary)
{
    // Moves the origin to the primary's top-left, then flips against the primary's height so that
    // y grows upwards.
    return flippedVertically({rect.x() - primary.x(), rect.y() - primary.y(), rect.width(), rect.height()},
                             primary.height());
}

QRectF Screen::toQt(const Rect& rect, const QRectF& primary)
{
    // Undoes fromQt in reverse order: it flips against the primary's height first, then translates
    // back by the primary's top-left.
    const Rect flipped = flippedVertically(rect, primary.height());
    return {flipped.x() + primary.x(), flipped.y() + primary.y(), flipped.width(), flipped.height()};
}

Point Screen::fromQt(const QPointF& point, const QRectF& primary)
{
    return fromQt(QRectF(point, QSizeF(0, 0)), primary).origin;
}

QPointF Screen::toQt(const Point& point, const QRectF& primary)
{
    return toQt(Rect(point, Size()), primary).topLeft();
}

Rect Screen::fromQt(const QRectF& rect)
{
    return fromQt(rect, primaryGeometry());
}

QRectF Screen::toQt(const Rect& rect)
{
    return toQt(rect, primaryGeometry());
}

Point Screen::fromQt(const QPointF& point)
{
    return fromQt(point, primaryGeometry());
}

QPointF Screen::toQt(const Point& point)
{
    return toQt(point, primaryGeometry());
}

QRectF Screen::qtToPixels(const QRectF& rect, const QPointF& screenOrigin, double ratio)
{
    // Only the offset from the screen origin is scaled: with origin (1920, 0) and ratio 2, Qt
    // point (2020, 50) becomes pixel (2120, 100).
    return {screenOrigin + (rect.topLeft() - screenOrigin) * ratio, rect.size() * ratio};
}

QRectF Screen::pixelsToQt(const QRectF& rect, const QPointF& screenOrigin, double ratio)
{
    // Inverse of qtToPixels: pixel (2120, 100) on that screen maps back to (2020, 50).
    return {screenOrigin + (rect.topLeft() - screenOrigin) / ratio, rect.size() / ratio};
}

QRect Screen::pixelsOfQt(const QRectF& rect)
{
    const QScreen* screen = qGuiApp ? QGuiApplication::screenAt(rect.center().toPoint()) : nullptr;
    if (!screen && qGuiApp)
        screen = QGuiApplication::primaryScreen();
    // Without any screen the rectangle is returned unscaled, rounded outwards to whole pixels.
    if (!screen)
        return rect.toAlignedRect();
    // toAlignedRect rounds outwards, so fractional edges still cover every pixel the rectangle
    // touches.
    return qtToPixels(rect, screen->geometry().topLeft(), screen->devicePixelRatio()).toAlignedRect();
}

std::optional<QPointF> Screen::exactPointerPosition()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // Any missing link (no X11 interface, no connection or no root screen) yields no position.
    const xcb_screen_t* root = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    if (!root)
        return std::nullopt;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&free)> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root->root), nullptr), &free);
    if (!pointer)
        return std::nullopt;
    // The reply's root coordinates are root-window pixels, converted to Qt points on the screen
    // that shows them.
    return qtOfPixel(QPoint(pointer->root_x, pointer->root_y));
}

QRect Screen::pixelGeometry(const QScreen* screen)
{
    // Only a name match counts here; without one, the scaled Qt geometry is used, which may differ
    // by rounding.
    for (const RandrMonitor& monitor : randrMonitors()) {
        if (monitor.name == screen->name())
            return monitor.rect;
    }
    return nativeRect(screen);
}

QPointF Screen::qtOfPixel(const QPoint& pixel)
{
    if (qGuiApp) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            // The first screen whose native rectangle holds the pixel wins: pixel (2880, 540) on a
            // screen at (1920, 0) with ratio 1.5 gives (2560, 360).
            if (nativeRect(screen).contains(pixel))
                return pixelsToQt(QRectF(pixel, QSizeF()), screen->geometry().topLeft(), screen->devicePixelRatio())
                    .topLeft();
        }
    }
    // A pixel on no screen comes back unchanged, read as a Qt point.
    return pixel;
}

} // namespace ravelt
