/*
 * Implements the panel's shared look as free functions. Fonts come from the application font.
 * Foreground levels are the widget's active window-text colour with its alpha scaled down, and the
 * accent colours are fixed. The painting helpers wrap their work in save and restore, so the
 * caller's pen, brush and hints are kept; paintListBackground only fills. paintSymbolBadge draws
 * its circle and then hands the symbol to paintSymbol, which draws through IconLibrary.
 */
#include "menubar/MenuBarStyle.h"

#include "resources/IconLibrary.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace ravelt::MenuBarStyle {

namespace {

// The Active group is read whatever the widget's state, so a disabled widget gets the same colour.
// A null widget falls back to the application palette. The alpha is multiplied: an opaque text
// colour at 0.55 ends with alpha 0.55, while one already at 0.5 would end at 0.275.
QColor textLevel(const QWidget* widget, qreal opacity)
{
    QColor color = widget ? widget->palette().color(QPalette::Active, QPalette::WindowText)
                          : QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

QFont font(int size, QFont::Weight weight)
{
    QFont result = QApplication::font();
    // A pixel size, not a point size, so `size` is in device-independent pixels as the header
    // states.
    result.setPixelSize(size);
    result.setWeight(weight);
    return result;
}

QColor primary(const QWidget* widget)
{
    return textLevel(widget, 0.88);
}

QColor secondary(const QWidget* widget)
{
    return textLevel(widget, 0.55);
}

QColor tertiary(const QWidget* widget)
{
    return textLevel(widget, 0.3);
}

QColor quaternary(const QWidget* widget)
{
    return textLevel(widget, 0.12);
}

QColor blue()
{
    return QColor(0x00, 0x7a, 0xff);
}

QColor grey()
{
    return QColor(0x8e, 0x8e, 0x93);
}

QColor green()
{
    return QColor(0x34, 0xc7, 0x59);
}

QColor red()
{
    return QColor(0xff, 0x3b, 0x30);
}

QColor orange()
{
    return QColor(0xff, 0x95, 0x00);
}

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // One cubic segment from the implied start (0, 0) to (1, 1), with control points placed
    // symmetrically so the motion starts and ends slowly.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void paintHoverHighlight(QPainter& painter, const QRect& rowRect, const QColor& color)
{
    QColor fill = color;
    // setAlphaF replaces the alpha rather than scaling it, so any alpha the given colour had is
    // dropped.
    fill.setAlphaF(0.1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Inset horizontally only. For a 320-wide row the highlight runs from x = 4 and is 312 wide,
    // full height.
    painter.drawRoundedRect(QRectF(rowRect).adjusted(highlightInset, 0, -highlightInset, 0), highlightRadius,
                            highlightRadius);
    painter.restore();
}

bool hoveredNow(const QWidget* widget)
{
    // A disabled or hidden widget never counts as hovered, even with the pointer over it.
    return widget->isEnabled() && widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

bool showsFocus(const QWidget* widget)
{
    // The window carries WA_KeyboardFocusChange when its focus last moved by keyboard, so a
    // clicked control shows no ring.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius)
{
    QColor ring = blue();
    ring.setAlphaF(0.8);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // Shrinking by 1 on each side keeps the 2-pixel pen, which is centred on the path, inside
    // `rect`.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void paintListBackground(QPainter& painter, const QWidget* widget, const QRect& rect)
{
    QColor fill = quaternary(widget);
    // The quaternary alpha of 0.12 times 0.3 gives 0.036 of the text colour's alpha.
    fill.setAlphaF(fill.alphaF() * 0.3);
    painter.fillRect(rect, fill);
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color, qreal angle)
{
    // Only an exact zero angle skips the transform; any other value takes the rotated path.
    if (angle == 0) {
        IconLibrary::paint(painter, rect, symbol, color);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the centre before rotating makes the symbol turn about its own centre.
    // A positive angle turns clockwise in Qt's downward y axis.
    painter.translate(rect.center());
    painter.rotate(angle);
    IconLibrary::paint(painter, QRectF(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height()), symbol,
                       color);
    painter.restore();
}

void paintSymbolBadge(QPainter& painter, QPointF center, qreal diameter, const QColor& fill, const QString& symbol,
                      qreal symbolSize, const QColor& symbolColor)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The circle is drawn, and the state restored, before the symbol, so the symbol sits on top
    // and paintSymbol starts from the caller's painter state.
    painter.drawEllipse(center, diameter / 2, diameter / 2);
    painter.restore();
    paintSymbol(painter, QRectF(center.x() - symbolSize / 2, center.y() - symbolSize / 2, symbolSize, symbolSize),
                symbol, symbolColor);
}

} // namespace ravelt::MenuBarStyle
