/*
 * Draws a one-pixel line, inset from both sides, in a strip of fixed height.
 */
#include "menubar/SectionDivider.h"

#include "menubar/MenuBarStyle.h"

#include <QPainter>

namespace ravelt {

namespace {
constexpr int verticalPadding = 8;
} // namespace

SectionDivider::SectionDivider(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SectionDivider::sizeHint() const
{
    // Height 17: 8 pixels above the line, the line itself, 8 below; the width is just the two
    // insets.
    return QSize(2 * MenuBarStyle::horizontalInset, 2 * verticalPadding + 1);
}

void SectionDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor line = MenuBarStyle::primary(this);
    line.setAlphaF(0.15);
    painter.fillRect(QRect(MenuBarStyle::horizontalInset, verticalPadding, width() - 2 * MenuBarStyle::horizontalInset, 1),
                     line);
}

} // namespace ravelt
