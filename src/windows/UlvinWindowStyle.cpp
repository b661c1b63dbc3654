/*
 * Derives the product windows' fonts from the application font and their text colours from each
 * widget's palette.
 */
#include "windows/UlvinWindowStyle.h"

#include <QApplication>

namespace ravelt::UlvinWindowStyle {

QFont font(qreal points, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // A font sized in pixels reports no point size, and 10 points is used as the body size
    // instead.
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    // For example, with a 10-point desktop font, font(17) gives 17 × 10 / 13 ≈ 13.1 points.
    font.setPointSizeF(points * body / 13.0);
    font.setWeight(weight);
    return font;
}

QColor secondaryText(const QWidget& widget)
{
    QColor colour = widget.palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    return colour;
}

QColor tertiaryText(const QWidget& widget)
{
    QColor colour = widget.palette().color(QPalette::WindowText);
    colour.setAlphaF(0.4);
    return colour;
}

void setTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    // Both roles are set so that the colour applies to labels and to button captions alike.
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

} // namespace ravelt::UlvinWindowStyle
