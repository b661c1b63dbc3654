#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace ravelt {

// ravelt's own symbol images: monochrome SVGs named after their symbol ("chevron.right",
// "mic.fill", "MenuBarIcon"), drawn in one colour chosen at render time, so that they follow
// the palette and never depend on the installed icon theme. "AppIcon" carries its own
// colours: pass an invalid QColor to draw any icon as it is.
//
// An unknown name yields a null pixmap or icon (and a warning in the log once per name).
class IconLibrary {
public:
    static QStringList names();
    static bool contains(const QString& name);

    // The icon drawn into `size` device-independent pixels at the given pixel ratio; with a
    // valid `outline`, on an outline of that colour about a pixel wide at 22 pixels, so that it
    // shows on a background of its own colour too.
    static QPixmap pixmap(const QString& name, QSize size, const QColor& color,
                          qreal devicePixelRatio = 1.0, const QColor& outline = QColor());
    // Renders sharply at whatever size the user of the icon asks for.
    static QIcon icon(const QString& name, const QColor& color, const QColor& outline = QColor());
    // Draws the icon fitted into `rect`, at the painter's pixel ratio.
    static void paint(QPainter& painter, const QRectF& rect, const QString& name,
                      const QColor& color, const QColor& outline = QColor());
};

} // namespace ravelt
