#pragma once

#include "platform/core/Geometry.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <optional>

class QScreen;

namespace ravelt {

// A screen in the model's convention: its frame in global points with the origin at the
// bottom-left corner of the primary screen, y growing upwards; pixels = points × scaleFactor.
// Points are Qt's device-independent pixels, and scaleFactor is Qt's device pixel ratio of the
// screen (above 1 on a scaled desktop: Xft.dpi or QT_SCALE_FACTOR). The display number is the RandR output that
// shows the screen, the same identifier the capture layer gives its displays.
//
// This is the one place where model coordinates meet Qt's top-left ones.
struct Screen {
    Rect frame;
    double scaleFactor = 1;
    uint32_t displayNumber = 0;
    QString name;

    bool operator==(const Screen&) const = default;

    // Every screen Qt knows, the primary one first; empty without a GUI application.
    static QList<Screen> screens();
    static std::optional<Screen> primary();
    static std::optional<Screen> fromQScreen(const QScreen* screen);
    // The Qt screen showing this one, matched by name; null when it is gone.
    QScreen* qScreen() const;

    // Between Qt's global top-left coordinates and the model's, against the primary screen's
    // Qt geometry (given, or the current one).
    static Rect fromQt(const QRectF& rect, const QRectF& primaryGeometry);
    static QRectF toQt(const Rect& rect, const QRectF& primaryGeometry);
    static Point fromQt(const QPointF& point, const QRectF& primaryGeometry);
    static QPointF toQt(const Point& point, const QRectF& primaryGeometry);
    static Rect fromQt(const QRectF& rect);
    static QRectF toQt(const Rect& rect);
    static Point fromQt(const QPointF& point);
    static QPointF toQt(const Point& point);

    // Between Qt's global coordinates and the X server's root pixels on one screen: Qt keeps a
    // screen's native origin and divides only the distances from it by the screen's ratio.
    static QRectF qtToPixels(const QRectF& rect, const QPointF& screenOrigin, double ratio);
    static QRectF pixelsToQt(const QRectF& rect, const QPointF& screenOrigin, double ratio);
    // The root pixels under a rectangle in Qt's global coordinates, measured on the screen that
    // holds its centre (where Qt places a window); the primary screen's when none does.
    static QRect pixelsOfQt(const QRectF& rect);
    // A root pixel in Qt's global coordinates, on the screen that shows it; as it is when none.
    static QPointF qtOfPixel(const QPoint& pixel);
    // The root pixels a Qt screen shows: its RandR monitor's rectangle, exact where Qt's size in
    // points was rounded (2560 pixels at 1.5 are 1707 points); else its geometry times its ratio.
    static QRect pixelGeometry(const QScreen* screen);
    // The pointer's position in Qt's global coordinates, to the pixel: Qt rounds the positions
    // of its events and of the cursor to whole points. Asks the X server; none elsewhere.
    static std::optional<QPointF> exactPointerPosition();
};

} // namespace ravelt
