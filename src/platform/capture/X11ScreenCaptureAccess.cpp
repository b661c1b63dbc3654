/*
 * Decides whether the X display can be captured by checking, in turn, the session type, DISPLAY,
 * and whether a fresh connection can read the root window's geometry; preflight logs the first
 * refusal and request answers the same.
 */
#include "platform/capture/X11ScreenCaptureAccess.h"

#include "platform/capture/XcbConnection.h"
#include "platform/core/Error.h"
#include "platform/core/Logger.h"

#include <atomic>

namespace ravelt {

QString X11ScreenCaptureAccess::refusalReason()
{
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE");
    // Either sign of Wayland refuses at once, before any connection to the X display is tried.
    if (sessionType == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty())
        return QStringLiteral("The session runs Wayland: its X display shows only X applications, so "
                              "the screen cannot be recorded through it.");
    if (qgetenv("DISPLAY").isEmpty())
        return QStringLiteral("No X display is set (DISPLAY is empty).");
    try {
        XcbConnection connection;
        XcbReply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(
            connection.get(), xcb_get_geometry(connection.get(), connection.root()), nullptr));
        return root ? QString() : QStringLiteral("The X display's root window cannot be read.");
    } catch (const Error& error) {
        return error.localizedDescription();
    }
}

bool X11ScreenCaptureAccess::preflight()
{
    const QString reason = refusalReason();
    if (reason.isEmpty())
        return true;
    // Static, so it is shared by every instance and thread: the refusal is logged once per
    // process, however often it is asked.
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
