#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/capture/X11DesktopBackground.h"
#include "platform/capture/X11WindowContentKeeper.h"
#include "platform/capture/X11ContentReader.h"
#include "platform/capture/XcbConnection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <xcb/render.h>

namespace ravelt {

// A grabbed picture in 32-bit BGRX, top-left origin. Valid until the next grab.
struct GrabbedImage {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
};

// Reads the pixels of one content filter from the X server, on the thread that owns the
// connection. A display is read straight from the root window through shared memory; where a
// hidden window shows, what lies under it is composited from the other windows' own pixmaps
// (Composite redirects them automatically, so the screen looks as before) over the desktop's
// background. An application and
// a window are composited from those pixmaps too, which also makes covered windows readable.
// XDamage tells whether anything changed since the last grab.
class X11FrameGrabber {
public:
    X11FrameGrabber(XcbConnection& connection, ContentFilterRef filter, std::optional<Rect> sourceRect,
                    bool showsCursor);
    ~X11FrameGrabber();
    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    // Reads pending events. Throws a stream Error when the content is gone or the connection
    // lost. Returns whether the picture may have changed since the last grab.
    bool processEvents();
    // Whether there is anything to grab (a window capture of an unmapped window has not).
    bool hasContent() const { return m_hasContent; }
    GrabbedImage grab();
    // The pixel size grab() gives at the moment.
    int contentWidth() const { return m_mode == Mode::window ? m_windowCrop.width : m_region.width; }
    int contentHeight() const { return m_mode == Mode::window ? m_windowCrop.height : m_region.height; }


private:
    enum class Mode { root, composite, window };
    struct Shm;

    void handleEvent(const xcb_generic_event_t* event);
    GrabbedImage grabOnce();
    void resolveWindows();
    void excludeApplicationWindows();
    void watchWindowDamage();
    std::optional<ShareableApplication> applicationWithin(xcb_window_t topLevel);
    std::optional<xcb_window_t> clientWithin(xcb_window_t window, int depth);
    void updateWindowGeometry();
    void ensureShm(int width, int height);
    void ensureTarget(int width, int height);
    xcb_render_pictformat_t formatForVisual(xcb_visualid_t visual, bool* hasAlpha);
    void compositeDisplay(const RootRect& area);
    QList<RootRect> visibleExcludedAreas();
    void readInto(xcb_drawable_t source, const RootRect& area, GrabbedImage& image);
    void compositeWindow();
    void clipToWindowShape();
    void drawCursor(const GrabbedImage& image, int originX, int originY);
    bool cursorMoved();

    XcbConnection& m_connection;
    ContentFilterRef m_filter;
    X11ContentReader m_reader;
    std::optional<Rect> m_sourceRect;
    bool m_showsCursor;
    Mode m_mode = Mode::root;

    uint32_t m_displayID = 0;
    RootRect m_region;           // display modes: the root pixels captured
    xcb_window_t m_client = 0;   // window mode: the chosen window and its top-level
    xcb_window_t m_topLevel = 0;
    RootRect m_windowRect;       // window mode: the top-level's inside, in root pixels
    RootRect m_windowCrop;       // window mode: the part of the window captured, window pixels
    RootRect m_clientRect;       // window mode: the chosen window within its top-level
    xcb_visualid_t m_windowVisual = 0;

    QSet<xcb_window_t> m_excludedTopLevels;
    QSet<xcb_window_t> m_includedTopLevels; // application mode
    bool m_paintBackground = true;
    bool m_windowsDirty = true;
    QElapsedTimer m_monitorCheck;

    uint32_t m_damage = 0;
    QHash<xcb_window_t, uint32_t> m_windowDamages; // with the windows redirected, per top-level
    bool m_hasContent = true;
    bool m_changed = true;
    QSet<uint32_t> m_damagedObjects; // damage reported since the last subtraction
    bool m_gone = false;
    uint32_t m_cursorSerial = 0;
    int m_cursorX = -1, m_cursorY = -1;

    std::unique_ptr<X11WindowContentKeeper> m_keeper;
    std::unique_ptr<X11DesktopBackground> m_background;
    std::unique_ptr<Shm> m_shm;
    xcb_pixmap_t m_targetPixmap = 0;
    xcb_render_picture_t m_targetPicture = 0;
    int m_targetWidth = 0, m_targetHeight = 0;
    std::vector<xcb_render_pictvisual_t> m_visualFormats;
    std::vector<xcb_render_pictforminfo_t> m_formats;
};

} // namespace ravelt
