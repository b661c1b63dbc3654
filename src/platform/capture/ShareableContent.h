#pragma once

#include "platform/core/Geometry.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace ravelt {

// One monitor of the X screen. Frames are in the model's global points (origin at the
// bottom-left corner of the primary display), the same points as Screen's frames; the scale
// factor is its screen's pixels per point.
struct ShareableDisplay {
    uint32_t displayID = 0; // the RandR output (or monitor) identifier
    Rect frame;
    double scaleFactor = 1;
    QString name; // the RandR output name, e.g. "screen" or "HDMI-1"

    double width() const { return frame.width(); }
    double height() const { return frame.height(); }
    bool operator==(const ShareableDisplay& other) const { return displayID == other.displayID; }
};

// An application: the windows sharing one WM_CLASS class name, which serves as the
// application identifier. Windows of this very process (by _NET_WM_PID on this host) carry
// AppInfo::bundleIdentifier() instead, whatever toolkit made them, so ravelt's own windows
// are recognised without setting anything on them.
struct ShareableApplication {
    QString bundleIdentifier;
    QString applicationName;
    int64_t processID = 0;
    bool operator==(const ShareableApplication& other) const
    {
        return bundleIdentifier == other.bundleIdentifier && processID == other.processID;
    }
};

// What a window is to the desktop, from _NET_WM_WINDOW_TYPE.
enum class WindowRole {
    normal,
    desktop, // the desktop or wallpaper window
    dock,    // docks and panels
    menuBar, // a dock along the top edge of a display, acting as the menu bar
};

struct ShareableWindow {
    uint32_t windowID = 0; // the client window's X id
    std::optional<QString> title;
    std::optional<ShareableApplication> owningApplication;
    Rect frame;             // model coordinates, including the window manager's frame
    bool isOnScreen = false; // mapped and on the current desktop
    bool isActive = false;   // the focused window
    WindowRole role = WindowRole::normal;
    // Pixels per point of the frame: those of the screen holding the window's centre, also
    // when the window reaches onto a screen of another ratio.
    double scaleFactor = 1;
    // Which window of that id this is: X gives a closed window's id to windows made later. The
    // provider that listed it numbers each window it lists, never giving a number twice; 0 for
    // a window it did not list.
    uint64_t instance = 0;

    bool operator==(const ShareableWindow& other) const
    {
        return windowID == other.windowID && instance == other.instance;
    }
};

// A snapshot of what can be captured. Windows are listed front to back; the last one is the
// desktop background (the root window: role desktop, no owner), so that a display capture can
// leave the wallpaper out by excluding it like any other window.
struct ShareableContent {
    QList<ShareableDisplay> displays;
    QList<ShareableWindow> windows;
    QList<ShareableApplication> applications;

    std::optional<ShareableDisplay> displayWithID(uint32_t displayID) const;
    std::optional<ShareableWindow> windowWithID(uint32_t windowID) const;
};

} // namespace ravelt
