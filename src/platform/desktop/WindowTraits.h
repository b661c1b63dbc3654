#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <optional>

class QScreen;

namespace ravelt {

// The kinds of top-level window the desktop layer shows, set up on X11. Each helper is
// called once on a window before it is first shown; the window keeps its traits across
// hide and show. On other platforms the X11-only parts do nothing.
// Windows of the three kinds below ask for no shadow where compositors take a hint
// (_COMPTON_SHADOW on the window and its frame; a shape of its rectangle, by which xfwm4 leaves
// a frameless window unshadowed), and are mapped again where Qt placed them.
namespace WindowTraits {

// Whether a compositing manager owns _NET_WM_CM_S<n> for the application's X screen. Without
// one, translucent windows show black where they are clear, so callers paint opaque.
bool compositorRunning();

// The colour in which the XEmbed tray wants its icons drawn (_NET_SYSTEM_TRAY_COLORS of the
// tray's manager); none when no tray runs or it names none.
std::optional<QColor> systemTrayForeground();

// Above every other window, full-screen ones included, and on every desktop: an
// override-redirect window that the window manager never sees. Raise it after showing.
// It never receives focus from the window manager; grab the keyboard to take keys.
void makeScreenSaverLevel(QWidget* window);

// The floating tool panel: frameless, above normal windows, shown without activation, never
// given the focus (its buttons still take clicks), on every desktop and off the taskbar.
void makeFloatingPanel(QWidget* window);

// The panel that drops from the tray: frameless, above normal windows, activated when shown
// so that it can notice losing activation, off the taskbar and pager.
void makeTrayPanel(QWidget* window);

// Puts a shown override-redirect window on exactly these root pixels, which Qt's whole points
// cannot always say: 2560 pixels at 1.5 are 1706.67 points, and 1707 would be 2561 pixels.
void coverPixels(QWidget* window, const QRect& pixels);

// Mouse events pass through the window to whatever is below it.
void makeClickThrough(QWidget* window);

// Window-manager states that Qt has no flag for. Each is applied now when the window is
// mapped, and again at every later show (the window manager drops them on unmap).
void keepOffTaskbar(QWidget* window);
void makeSticky(QWidget* window);

// Takes every pointer event of the X server for this application while it holds the grab:
// events over its own windows reach them as usual, all others go to window. False when
// another client holds the pointer.
bool grabPointer(QWidget* window);
void releasePointer();

// What the X server shows on a screen now, at its full pixel resolution with the screen's
// device pixel ratio: the backdrop for a window that cannot be translucent. Null when it
// cannot be read.
QPixmap screenPicture(const QScreen* screen);

// The X window the window manager reports as active (_NET_ACTIVE_WINDOW); 0 when there is none.
uint32_t activeWindow();

// Takes the keyboard of the X server for the window, so that its keys reach it whatever the
// window manager gave the focus to. False when another client holds the keyboard.
bool grabKeyboard(QWidget* window);
void releaseKeyboard();

// Asks the window manager to activate the shown window as a pager would, which it does even
// when the user last touched another client (a tray host that passed on a click), and gives
// the window the input focus once it is viewable.
void activate(QWidget* window);

} // namespace WindowTraits

} // namespace ravelt
