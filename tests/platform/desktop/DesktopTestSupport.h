#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <cstdint>

namespace ravelt::test {

// What the X server shows: a part of the root window in global pixels, read straight from
// the server (so it includes override-redirect windows and, with a compositor, blending).
QImage grabRoot(const QRect& area);
QColor rootPixel(int x, int y);
bool closeTo(QColor a, QColor b, int tolerance = 6);

// Saves what the X server shows as NAME.png in the folder RAVELT_SCREENSHOTS names, where one is.
void screenshot(const QString& name);

// Runs a command-line tool to its end and returns its standard output; fails the test when
// the tool cannot run or exits non-zero.
QString runTool(const QString& program, const QStringList& arguments);
// Real input through XTEST, e.g. xdotool({"mousemove", "10", "20", "mousedown", "1"}).
void xdotool(const QStringList& arguments);
// The output of xprop for one window and the given properties.
QString xprop(uint32_t window, const QStringList& properties);
bool isOverrideRedirect(uint32_t window);
// Whether a client of its own could take the keyboard and the pointer now (it gives them back).
bool anotherClientCanGrabKeyboardAndPointer();
bool isViewable(uint32_t window);
// Where the server shows a window, in global pixels.
QRect serverGeometry(uint32_t window);
QPoint serverPosition(uint32_t window);
// Where the first visible window of a WM_CLASS is on screen, in root pixels.
QRect visibleWindowGeometry(const QString& windowClass);

// A frameless window of one colour that counts the mouse presses it receives.
class ColourWindow : public QWidget {
public:
    ColourWindow(const QRect& geometry, QColor colour);
    // Shows the window and waits until the server shows its colour.
    void showAndWait();
    int presses() const { return m_presses; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QColor m_colour;
    int m_presses = 0;
};

// A bar as desktops put along a screen's edge: a dock window (_NET_WM_WINDOW_TYPE_DOCK) of
// one colour that reserves its strip of one of the root window's edges with
// _NET_WM_STRUT_PARTIAL. It is override-redirect, so that the window manager counts it in no
// _NET_WORKAREA, as i3 sets none: only its strut tells where it is. Shown while it lives.
class StrutBar {
public:
    // pixels: the bar in root pixels, on the root window's edge that it reserves a strip of.
    StrutBar(const QRect& pixels, QColor colour, Qt::Edge edge = Qt::BottomEdge);
    ~StrutBar();
    StrutBar(const StrutBar&) = delete;
    StrutBar& operator=(const StrutBar&) = delete;

    QRect pixels() const { return m_pixels; }

private:
    QRect m_pixels;
    uint32_t m_window = 0;
};

// Whether the X server shows colour at (x, y) within about five seconds, spinning the event loop.
bool waitForRootPixel(int x, int y, QColor colour, int tolerance = 6);

} // namespace ravelt::test
