#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace ravelt {

// The look shared by the rows of the tray panel. Sizes are device-independent pixels, which
// stand for the design's points one to one.
namespace MenuBarStyle {

inline constexpr int horizontalInset = 12;
inline constexpr int highlightInset = 4;
inline constexpr qreal highlightRadius = 4;
inline constexpr int expandDurationMs = 200;

// The system font at a pixel size and weight.
QFont font(int size, QFont::Weight weight = QFont::Normal);

// The four levels of the foreground style, taken from the widget's text colour.
QColor primary(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
QColor quaternary(const QWidget* widget);

QColor blue();
QColor grey();
QColor green();
QColor red();
QColor orange();

// The ease-in-out timing curve of every expand and collapse.
QEasingCurve easeInOut();

// The rounded highlight behind a hovered row: the colour (grey unless given) at 10 %.
void paintHoverHighlight(QPainter& painter, const QRect& rowRect, const QColor& color = grey());
// Whether the pointer is over the enabled, shown widget now: a disabled widget hears no leave,
// so its hover is looked at again when it is enabled.
bool hoveredNow(const QWidget* widget);
// Whether the widget has the focus and its window got it from the keyboard, which is when the
// focus ring shows.
bool showsFocus(const QWidget* widget);
// The ring around the control that has the keyboard focus, inset like the hover highlight.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius = highlightRadius);
// The opacity that a disabled control is drawn with.
inline constexpr qreal disabledOpacity = 0.4;
// The faint background behind an expanded list, which starts `leadingInset` in from the left.
void paintListBackground(QPainter& painter, const QWidget* widget, const QRect& rect);
// A symbol from the icon library, centred in `rect` and turned by `angle` degrees clockwise.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color,
                 qreal angle = 0);
// A circle badge of `diameter` with a symbol of `symbolSize` on it, centred on `center`.
void paintSymbolBadge(QPainter& painter, QPointF center, qreal diameter, const QColor& fill,
                      const QString& symbol, qreal symbolSize, const QColor& symbolColor);

} // namespace MenuBarStyle

} // namespace ravelt
