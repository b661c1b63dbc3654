#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace ravelt::UlvinWindowStyle {

// The type scale of the product windows, in points of a 13-point body text, scaled to the
// desktop's own font size.
QFont font(qreal points, QFont::Weight weight = QFont::Normal);
// Text colours: secondary and tertiary are the text colour at lower opacity.
QColor secondaryText(const QWidget& widget);
QColor tertiaryText(const QWidget& widget);
void setTextColour(QWidget& widget, const QColor& colour);

} // namespace ravelt::UlvinWindowStyle
