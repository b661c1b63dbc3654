/*
 * Applies X11 window-manager and compositor behaviour to Qt top-level widgets through xcb, and
 * queries the server for its compositor, tray colours, active window and screen contents. The
 * wanted traits (EWMH state atoms, stickiness, no shadow) are stored as dynamic properties on the
 * widget. keepTraits attaches one TraitsKeeper per window and, once per process, a FrameWatcher.
 * From then on the properties are written before each map, sent to the window manager while the
 * window is visible, and applied again to the frame when the window is reparented. The functions
 * that talk to the server do nothing, or return false, 0, nullopt or an empty pixmap, when the
 * application has no X11 connection.
 */
#include "platform/desktop/WindowTraits.h"

#include "platform/core/Screen.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <xcb/xcb.h>

namespace ravelt::WindowTraits {

namespace {

// EWMH values: all desktops for _NET_WM_DESKTOP, action "add" for a _NET_WM_STATE request, and
// source indication "normal application".
constexpr uint32_t allDesktops = 0xFFFFFFFF;
constexpr uint32_t noShadow = 0;
constexpr uint32_t netWmStateAdd = 1;
constexpr uint32_t sourceApplication = 1;
// Names of the widget's dynamic properties. They are read whenever a show, resize or reparent
// happens, so a later call to wantNetWmStates or declineShadow takes effect at the next map.
constexpr char statesProperty[] = "ravelt.netWmStates";
constexpr char stickyProperty[] = "ravelt.sticky";
constexpr char keeperProperty[] = "ravelt.traitsKeeper";
constexpr char shadowlessProperty[] = "ravelt.shadowless";
// The rectangle that the window's shape was given here, to tell it from a shape of its own.
constexpr char shapeProperty[] = "ravelt.rectangleShape";

// Null when there is no QGuiApplication or when the platform is not X11; every caller checks for
// this.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// With a null name xcb_parse_display reads the DISPLAY environment variable; ":0.1" yields screen
// 1, and a parse failure leaves 0. The host string is allocated only on success, so it is freed
// only then.
int screenNumber()
{
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        free(host);
    return screen;
}

// Steps through the roots, stopping at the last one, so a screen number past the end gives the
// last root. For example, screen 3 with two roots: rem is 2, one step, then rem is 1 and the walk
// stops at the second root.
xcb_window_t rootWindow(xcb_connection_t* c)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = screenNumber(); i > 0 && it.rem > 1; --i)
        xcb_screen_next(&it);
    return it.data ? it.data->root : XCB_NONE;
}

// only_if_exists is 0, so the atom is created when it is new. Each call is a blocking round trip,
// and it returns XCB_NONE when the reply fails.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr), &free);
    return reply ? reply->atom : XCB_NONE;
}

// Reads at most 1024 32-bit items of type ATOM. The value length is in bytes, so it is divided by
// 4; a missing property or one of another type or format yields an empty list.
QList<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    QList<xcb_atom_t> atoms;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr), &free);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        atoms = QList<xcb_atom_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return atoms;
}

// A 32-bit client message to the root, with the substructure masks EWMH requires for requests to
// the window manager. Unused data slots stay zero because the event is value-initialised.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (uint32_t value : data)
        event.data.data32[i++] = value;
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// Asks for the window's position on the server, where Qt placed it.
void requestPosition(xcb_connection_t* c, QWidget* widget)
{
    // Converts the widget's logical geometry to device pixels with Screen::qtToPixels, using the
    // screen's origin and pixel ratio. Only X and Y are configured, so the size stays as it is.
    const QScreen* screen = widget->screen();
    if (!screen)
        return;
    const QPoint pixel = Screen::qtToPixels(QRectF(widget->geometry()), screen->geometry().topLeft(),
                                            screen->devicePixelRatio())
                             .topLeft()
                             .toPoint();
    const uint32_t position[] = {uint32_t(pixel.x()), uint32_t(pixel.y())};
    xcb_configure_window(c, xcb_window_t(widget->winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
}

// Writes the wanted states into the properties of a window that is not mapped yet; the
// window manager reads them when it maps the window, and Qt keeps atoms it does not manage.
void writeBeforeMap(QWidget* widget)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    // winId creates the native window if it does not exist yet, so the properties land on the
    // window that is about to be mapped.
    const auto window = xcb_window_t(widget->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    // The existing atoms are kept and the wanted ones are added once each, so REPLACE writes back
    // the union rather than dropping atoms that Qt set.
    QList<xcb_atom_t> atoms = atomList(c, window, netWmState);
    for (const QString& name : widget->property(statesProperty).toStringList()) {
        const xcb_atom_t wanted = atom(c, name.toLatin1());
        if (!atoms.contains(wanted))
            atoms.append(wanted);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                        atoms.constData());
    // The sticky flag only sets the property and never clears it.
    if (widget->property(stickyProperty).toBool())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                            &allDesktops);
    if (widget->property(shadowlessProperty).toBool())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 32, 1,
                            &noShadow);
    // A window manager takes the position that the window has on the server when it is mapped.
    // Qt does not hear where one left a window it unmapped (i3 leaves it where its frame put
    // the window inside), so it is told again before every map.
    requestPosition(c, widget);
    // Flushed now because mapping follows the show event straight away.
    xcb_flush(c);
}

// A mapped window belongs to the window manager: ask it.
void requestWhileMapped(QWidget* widget)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const auto window = xcb_window_t(widget->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    // One add request per state, with the second property 0. States removed from the list are
    // never asked to be removed.
    for (const QString& name : widget->property(statesProperty).toStringList())
        sendToRoot(c, window, netWmState, {netWmStateAdd, atom(c, name.toLatin1()), 0, sourceApplication});
    if (widget->property(stickyProperty).toBool())
        sendToRoot(c, window, atom(c, "_NET_WM_DESKTOP"), {allDesktops, sourceApplication});
    xcb_flush(c);
}

// Gives a window without a shape of its own the shape of its rectangle. A compositing window
// manager that draws shadows itself (xfwm4) leaves them off shaped frameless windows.
void shapeToItsRectangle(QWidget* widget)
{
    // The mask is replaced only when there is none or it is still the rectangle recorded last
    // time. For example, after a resize from 100x50 to 200x80 the mask equals the recorded 100x50
    // rectangle, so it becomes 200x80; a mask set elsewhere differs and is left alone.
    const QRect own = widget->property(shapeProperty).toRect();
    if (!widget->mask().isEmpty() && widget->mask() != QRegion(own))
        return;
    widget->setMask(widget->rect());
    widget->setProperty(shapeProperty, widget->rect());
}

// What a window manager does when it puts one of these windows into its frame. i3 places a
// frameless window as far inside as its frame's title and border would be, and moves it back
// when asked. Compositors that read the shadow hint (picom) read it from the outermost window,
// the frame.
class FrameWatcher : public QAbstractNativeEventFilter {
public:
    // Always returns false, so Qt still handles every event it sees. Masking with 0x7f drops the
    // bit that marks sent events.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY)
            return false;
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        QWidget* widget = QWidget::find(reparent->window);
        xcb_connection_t* c = connection();
        // Only windows that went through keepTraits are handled.
        if (!c || !widget || !widget->property(keeperProperty).toBool())
            return false;
        const xcb_window_t root = rootWindow(c);
        // A window reparented back to the root has left its frame, so there is no frame to fix.
        if (reparent->parent == root)
            return false;
        requestPosition(c, widget);
        if (widget->property(shadowlessProperty).toBool()) {
            // Climbs the tree from the new parent until the next parent is the root or none. A
            // failed query stops the climb at the last window reached.
            xcb_window_t outermost = reparent->parent;
            for (;;) {
                std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
                    xcb_query_tree_reply(c, xcb_query_tree(c, outermost), nullptr), &free);
                if (!tree || tree->parent == root || tree->parent == XCB_NONE)
                    break;
                outermost = tree->parent;
            }
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, outermost, atom(c, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL,
                                32, 1, &noShadow);
        }
        xcb_flush(c);
        return false;
    }
};

// Qt sends the show event after creating the native window and before mapping it.
class TraitsKeeper : public QObject {
public:
    using QObject::QObject;
    // Returns false so the widget still receives the show and resize events.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show)
            writeBeforeMap(widget);
        else if (event->type() == QEvent::Resize && widget->property(shadowlessProperty).toBool())
            shapeToItsRectangle(widget);
        return false;
    }
};

void keepTraits(QWidget* window)
{
    // A function-local static, so the native filter is installed once per process; it is never
    // removed or deleted.
    static FrameWatcher* const frameWatcher = [] {
        auto* watcher = new FrameWatcher;
        qApp->installNativeEventFilter(watcher);
        return watcher;
    }();
    Q_UNUSED(frameWatcher);
    // The flag keeps a second keeper off the window. The keeper is parented to the window and goes
    // with it.
    if (window->property(keeperProperty).toBool())
        return;
    window->installEventFilter(new TraitsKeeper(window));
    window->setProperty(keeperProperty, true);
}

// Asks compositors and compositing window managers to draw no shadow around the window: a
// window left out of a recording would leave its shadow in it.
void declineShadow(QWidget* window)
{
    window->setProperty(shadowlessProperty, true);
    keepTraits(window);
}

void wantNetWmStates(QWidget* window, const QStringList& states, bool sticky)
{
    // States accumulate over calls without duplicates; sticky can be turned on here but never off.
    QStringList all = window->property(statesProperty).toStringList();
    for (const QString& state : states) {
        if (!all.contains(state))
            all.append(state);
    }
    window->setProperty(statesProperty, all);
    if (sticky)
        window->setProperty(stickyProperty, true);
    keepTraits(window);
    // A hidden window gets its states written at its next show; a visible one is already mapped,
    // so the window manager has to be asked.
    if (window->isVisible())
        requestWhileMapped(window);
}

} // namespace

bool compositorRunning()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // A compositor owns _NET_WM_CM_S<n> for screen n, for example _NET_WM_CM_S0 on screen 0.
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(screenNumber()));
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &free);
    return reply && reply->owner != XCB_NONE;
}

std::optional<QColor> systemTrayForeground()
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    // The tray manager owns _NET_SYSTEM_TRAY_S<n>; without an owner there are no colours to read.
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &free);
    if (!owner || owner->owner == XCB_NONE)
        return std::nullopt;
    const xcb_atom_t colors = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    // Asks for 12 items: four colours of three components each.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &free);
    // Normal, error, warning and success colours, each red, green and blue of 16 bits; the
    // first is the foreground.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 3 * 4)
        return std::nullopt;
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // Each component is kept to its low 16 bits, and fromRgba64 makes the colour opaque.
    return QColor::fromRgba64(quint16(rgb[0]), quint16(rgb[1]), quint16(rgb[2]));
}

void makeScreenSaverLevel(QWidget* window)
{
    // Bypassing the window manager makes the window override-redirect. declineShadow still marks
    // it, because compositors can shadow such windows.
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                           | Qt::WindowStaysOnTopHint);
    declineShadow(window);
}

void makeFloatingPanel(QWidget* window)
{
    // Each helper adds properties and relies on the same keeper, so the order of these calls does
    // not matter.
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    keepOffTaskbar(window);
    makeSticky(window);
    declineShadow(window);
}

void makeTrayPanel(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    keepOffTaskbar(window);
    declineShadow(window);
}

// The rectangle is in server pixels, not Qt's logical units, and sets position and size in one
// request.
void coverPixels(QWidget* window, const QRect& pixels)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const uint32_t geometry[] = {uint32_t(pixels.x()), uint32_t(pixels.y()), uint32_t(pixels.width()),
                                 uint32_t(pixels.height())};
    xcb_configure_window(c, xcb_window_t(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    xcb_flush(c);
}

void makeClickThrough(QWidget* window)
{
    window->setWindowFlag(Qt::WindowTransparentForInput);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
}

void keepOffTaskbar(QWidget* window)
{
    wantNetWmStates(window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, false);
}

void makeSticky(QWidget* window)
{
    wantNetWmStates(window, {"_NET_WM_STATE_STICKY"}, true);
}

// owner_events is 1, no confine window and no cursor. The result is true only when the grab
// succeeded; for example, a grab held by another client gives false.
bool grabPointer(QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    constexpr uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
        | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&free)> reply(
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 1, xcb_window_t(window->winId()), events, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr),
        &free);
    return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

void releasePointer()
{
    if (xcb_connection_t* c = connection()) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

// Reads the screen's pixel rectangle from the root window with all planes. The reply is refused
// unless its depth is 24 and it holds at least width×height×4 bytes; 1920×1080 needs 8,294,400.
QPixmap screenPicture(const QScreen* screen)
{
    xcb_connection_t* c = connection();
    if (!c || !screen)
        return {};
    const double ratio = screen->devicePixelRatio();
    const QRect area = Screen::pixelGeometry(screen);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, rootWindow(c), int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr),
        &free);
    if (!reply || reply->depth != 24
        || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
        return {};
    // The copy owns its pixels; the reply's go with it.
    QPixmap picture = QPixmap::fromImage(
        QImage(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
            .copy());
    // With the ratio set, the picture paints at the screen's logical size.
    picture.setDevicePixelRatio(ratio);
    return picture;
}

// Returns 0 when there is no connection or the root has no usable _NET_ACTIVE_WINDOW.
uint32_t activeWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, rootWindow(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                                                0, 1),
                               nullptr),
        &free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

// Same pattern as grabPointer: true only when the server reports success.
bool grabKeyboard(QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&free)> reply(
        xcb_grab_keyboard_reply(c,
                                xcb_grab_keyboard(c, 1, xcb_window_t(window->winId()), XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr),
        &free);
    return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

void releaseKeyboard()
{
    if (xcb_connection_t* c = connection()) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

// Qt's own activation first, then an EWMH request with pager as the source.
void activate(QWidget* window)
{
    window->activateWindow();
    xcb_connection_t* c = connection();
    if (!c)
        return;
    constexpr uint32_t sourcePager = 2;
    const auto id = xcb_window_t(window->winId());
    sendToRoot(c, id, atom(c, "_NET_ACTIVE_WINDOW"), {sourcePager, XCB_CURRENT_TIME, 0});
    // A window manager may still keep the focus where it was (openbox does for a window mapped
    // again soon after it went); a viewable window can take it itself.
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &free);
    // Focus is set directly only on a viewable window; when the window goes away, focus reverts to
    // its parent.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(c);
}

} // namespace ravelt::WindowTraits
