#include "menubar/RowButton.h"

#include "menubar/MenuBarStyle.h"

#include <QPainter>

namespace ravelt {

RowButton::RowButton(QMargins padding, QWidget* parent)
    : QAbstractButton(parent)
    , m_padding(padding)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

QSize RowButton::sizeHint() const
{
    return contentSizeHint().grownBy(m_padding);
}

QSize RowButton::minimumSizeHint() const
{
    return QSize(m_padding.left() + m_padding.right(), sizeHint().height());
}

QColor RowButton::highlightColor() const
{
    return MenuBarStyle::grey();
}

QRect RowButton::contentRect() const
{
    return rect().marginsRemoved(m_padding);
}

void RowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_hovered && highlightAllowed())
        MenuBarStyle::paintHoverHighlight(painter, rect(), highlightColor());
    paintContent(painter, contentRect());
}

void RowButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool RowButton::hitButton(const QPoint& position) const
{
    return rect().contains(position);
}

} // namespace ravelt
