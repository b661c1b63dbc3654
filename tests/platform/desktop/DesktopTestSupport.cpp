/*
 * Helpers for desktop tests on X11. They read root-window pixels through Qt's own xcb connection,
 * and they run command-line tools (xdotool, xwininfo, xprop, import), either parsing their output
 * or only checking that they succeeded. ColourWindow is a frameless window painted in one colour
 * whose showAndWait blocks until the X server actually shows that colour at its centre. StrutBar
 * creates an override-redirect dock window directly with xcb that reserves a screen edge through
 * _NET_WM_STRUT_PARTIAL, and destroys it on destruction. Pixel checks compare colours within a
 * per-channel tolerance.
 */
#include "platform/desktop/DesktopTestSupport.h"

#include <QGuiApplication>
#include <cstring>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace ravelt::test {

namespace {

// Null when the application does not run on the X11 platform plugin.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// A blocking round trip; with only_if_exists set to 0 the atom is created if needed, and XCB_NONE
// comes back if the request fails.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
    return reply ? reply->atom : XCB_NONE;
}

} // namespace

// Returns a null image without an X connection, or when the server returns fewer bytes than 4 per
// pixel (a 10×10 area needs 400).
QImage grabRoot(const QRect& area)
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()), int16_t(area.y()),
                                          uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr),
        &free);
    if (!reply || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
        return {};
    // The QImage wraps the reply's buffer without copying it, so it is copied before the reply is
    // freed on return.
    QImage image(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
    return image.copy();
}

void screenshot(const QString& name)
{
    // Only when RAVELT_SCREENSHOTS is set; the image is written to that folder as name.png.
    if (!qEnvironmentVariableIsSet("RAVELT_SCREENSHOTS"))
        return;
    QTest::qWait(200); // the last change painted
    runTool(QStringLiteral("import"),
            {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOTS") + "/" + name + ".png"});
}

QColor rootPixel(int x, int y)
{
    const QImage image = grabRoot(QRect(x, y, 1, 1));
    // An invalid QColor when the grab fails, which closeTo then compares as black.
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

// Alpha is ignored, and each channel may differ by up to the tolerance inclusive.
bool closeTo(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits at most ten seconds; a failure is recorded but standard output is still returned.
    const bool finished = process.waitForFinished(10000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << qPrintable(program) << " " << qPrintable(arguments.join(' ')) << ": "
        << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void xdotool(const QStringList& arguments)
{
    runTool("xdotool", arguments);
}

QRect visibleWindowGeometry(const QString& windowClass)
{
    // The first visible window of that class; with none found the id is empty and xwininfo fails.
    const QString window = runTool("xdotool", {"search", "--onlyvisible", "--class", windowClass}).split('\n').first();
    // xwininfo, since xdotool misplaces a window nested in another that the window manager
    // reparented (an icon in i3's bar).
    QRect rect;
    for (const QString& line : runTool("xwininfo", {"-id", window}).split('\n')) {
        // The number after the first colon, as in "Width: 300"; lines without a number give 0 and
        // match none of the labels that follow.
        const int value = line.section(':', 1).trimmed().toInt();
        if (line.contains("Absolute upper-left X:"))
            rect.moveLeft(value);
        else if (line.contains("Absolute upper-left Y:"))
            rect.moveTop(value);
        else if (line.contains("Width:"))
            rect.setWidth(value);
        else if (line.contains("Height:"))
            rect.setHeight(value);
    }
    return rect;
}

QString xprop(uint32_t window, const QStringList& properties)
{
    return runTool("xprop", QStringList{"-id", QString::number(window)} + properties);
}

bool isOverrideRedirect(uint32_t window)
{
    return runTool("xwininfo", {"-id", QString::number(window)}).contains("Override Redirect State: yes");
}

// Uses a connection of its own, so the grabs succeed only if no other client, Qt's connection
// included, holds the keyboard or pointer; both grabs are released before disconnecting.
bool anotherClientCanGrabKeyboardAndPointer()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&free)> keyboard(
        xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr),
        &free);
    std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&free)> pointer(
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr),
        &free);
    const bool available = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer
        && pointer->status == XCB_GRAB_STATUS_SUCCESS;
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_disconnect(c);
    return available;
}

QRect serverGeometry(uint32_t window)
{
    const QString info = runTool("xwininfo", {"-id", QString::number(window)});
    const auto value = [&](const char* label) {
        const QRegularExpressionMatch match =
            QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
}

QPoint serverPosition(uint32_t window)
{
    return serverGeometry(window).topLeft();
}

bool isViewable(uint32_t window)
{
    return runTool("xwininfo", {"-id", QString::number(window)}).contains("Map State: IsViewable");
}

ColourWindow::ColourWindow(const QRect& geometry, QColor colour)
    : m_colour(colour)
{
    // Frameless, so the window's painted area is exactly the requested geometry.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setGeometry(geometry);
}

void ColourWindow::showAndWait()
{
    show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    // Asked of the server: Qt can keep a window's position relative to the window manager's
    // frame for a while.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The position is taken from the X server rather than from Qt, and the centre pixel
            // must match within the default tolerance.
            const QPoint centre = serverPosition(uint32_t(winId())) + rect().center();
            return closeTo(rootPixel(centre.x(), centre.y()), m_colour);
        },
        5000));
}

void ColourWindow::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_colour);
}

void ColourWindow::mousePressEvent(QMouseEvent*)
{
    ++m_presses;
}

bool waitForRootPixel(int x, int y, QColor colour, int tolerance)
{
    return QTest::qWaitFor([&] { return closeTo(rootPixel(x, y), colour, tolerance); }, 5000);
}

StrutBar::StrutBar(const QRect& pixels, QColor colour, Qt::Edge edge)
    : m_pixels(pixels)
{
    // The window is created on Qt's own connection, so it lives until the destructor or the end of
    // that connection.
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_window = xcb_generate_id(c);
    // The values follow the order of the mask bits: background pixel with alpha masked off, then
    // override-redirect on, so no window manager moves the bar.
    const uint32_t values[] = {colour.rgb() & 0xffffff, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(pixels.x()), int16_t(pixels.y()),
                      uint16_t(pixels.width()), uint16_t(pixels.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const xcb_atom_t dock = internAtom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, internAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                        1, &dock);
    // left, right, top, bottom, then the start and end of each along its edge.
    uint32_t strut[12] = {};
    // Each edge sets its width and the span along it; a top bar at (0, 0, 1920, 30) gives top 30
    // over 0 to 1919, while a right bar starting at x 1890 on a 1920-wide screen gives right 30.
    switch (edge) {
    case Qt::LeftEdge:
        strut[0] = uint32_t(pixels.right() + 1);
        strut[4] = uint32_t(pixels.top());
        strut[5] = uint32_t(pixels.bottom());
        break;
    case Qt::RightEdge:
        strut[1] = uint32_t(screen->width_in_pixels - pixels.left());
        strut[6] = uint32_t(pixels.top());
        strut[7] = uint32_t(pixels.bottom());
        break;
    case Qt::TopEdge:
        strut[2] = uint32_t(pixels.bottom() + 1);
        strut[8] = uint32_t(pixels.left());
        strut[9] = uint32_t(pixels.right());
        break;
    case Qt::BottomEdge:
        strut[3] = uint32_t(screen->height_in_pixels - pixels.top());
        strut[10] = uint32_t(pixels.left());
        strut[11] = uint32_t(pixels.right());
        break;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, internAtom(c, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_map_window(c, m_window);
    // Flushed so the requests reach the server before the wait below for the bar's colour at its
    // centre.
    xcb_flush(c);
    EXPECT_TRUE(waitForRootPixel(pixels.center().x(), pixels.center().y(), colour)) << "the bar did not show";
}

StrutBar::~StrutBar()
{
    xcb_connection_t* c = connection();
    // Flushed at once so the reserved edge is released before the next test runs.
    xcb_destroy_window(c, m_window);
    xcb_flush(c);
}

} // namespace ravelt::test
