/*
 * Paints a checkable switch: a rounded track, blue when on and faint otherwise, and a white knob
 * with a soft shadow, at the track's right end when on and its left end when off.
 */
#include "menubar/ToggleSwitch.h"

#include "menubar/MenuBarStyle.h"

#include <QPainter>

namespace ravelt {

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    // With the natural 40 by 24, the track is 32 by 19.2 and sits at (4, 2.4) in a widget of that
    // size.
    const QSizeF drawn = QSizeF(naturalSize) * drawingScale;
    const QRectF track(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    const qreal radius = track.height() / 2;

    QColor trackColour = isChecked() ? MenuBarStyle::blue() : MenuBarStyle::primary(this);
    if (!isChecked())
        trackColour.setAlphaF(0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knobMargin = 1.5;
    // The knob fills the track's height less 1.5 on each side: 16.2 across for a 19.2-high track,
    // so when on it starts at 36 - 1.5 - 16.2 = 18.3.
    const qreal knobDiameter = track.height() - 2 * knobMargin;
    const qreal knobX = isChecked() ? track.right() - knobMargin - knobDiameter : track.left() + knobMargin;
    const QRectF knob(knobX, track.top() + knobMargin, knobDiameter, knobDiameter);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knob.translated(0, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    if (MenuBarStyle::showsFocus(this))
        MenuBarStyle::paintFocusRing(painter, track.adjusted(-2, -2, 2, 2), radius + 2);
}

bool ToggleSwitch::hitButton(const QPoint& position) const
{
    // The whole widget, including the margin around the scaled-down track, takes clicks.
    return rect().contains(position);
}

} // namespace ravelt
