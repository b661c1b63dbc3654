#include "platform/capture/X11ScreenCaptureAccess.h"

#include "platform/core/Logger.h"

#include <X11/Xlib.h>
#include <atomic>

namespace ravelt {

QString X11ScreenCaptureAccess::refusalReason()
{
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE");
    if (sessionType == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty())
        return QStringLiteral("The session runs Wayland: its X display shows only X applications, so "
                              "the screen cannot be recorded through it.");
    if (qgetenv("DISPLAY").isEmpty())
        return QStringLiteral("No X display is set (DISPLAY is empty).");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QStringLiteral("The X display %1 cannot be opened.").arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    XWindowAttributes attributes;
    const bool readable = XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) != 0
                          && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return readable ? QString() : QStringLiteral("The X display's root window cannot be read.");
}

bool X11ScreenCaptureAccess::preflight()
{
    const QString reason = refusalReason();
    if (reason.isEmpty())
        return true;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        Logger("ScreenCaptureAccess").error("Screen capture is not available: %s", qUtf8Printable(reason));
    return false;
}

bool X11ScreenCaptureAccess::request()
{
    return preflight();
}

} // namespace ravelt
