/*
 * Gives every row button its shared behaviour: the size hint is the subclass's content size plus
 * the padding, and painting lays down the faint opacity or the hover highlight, then the focus
 * ring, before calling paintContent with the padded inner rectangle. The hover flag set by enter,
 * leave and enabled-change events decides the highlight.
 */
#include "menubar/RowButton.h"

#include "menubar/MenuBarStyle.h"

#include <QKeyEvent>
#include <QPainter>

namespace ravelt {

RowButton::RowButton(QMargins padding, QWidget* parent)
    : QAbstractButton(parent)
    , m_padding(padding)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

QSize RowButton::sizeHint() const
{
    return contentSizeHint().grownBy(m_padding);
}

QSize RowButton::minimumSizeHint() const
{
    // Only the padding is required across, so layouts may squeeze the content, but the height
    // never drops below the full hint.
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
    // A row that disables itself draws its own disabled colours; one disabled with its group
    // is drawn faint.
    if (!isEnabled() && !testAttribute(Qt::WA_ForceDisabled))
        painter.setOpacity(MenuBarStyle::disabledOpacity);
    else if (m_hovered && highlightAllowed())
        MenuBarStyle::paintHoverHighlight(painter, rect(), highlightColor());
    if (MenuBarStyle::showsFocus(this))
        MenuBarStyle::paintFocusRing(painter, QRectF(rect()).adjusted(MenuBarStyle::highlightInset, 0,
                                                                      -MenuBarStyle::highlightInset, 0));
    paintContent(painter, contentRect());
}

void RowButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // Re-reads whether the pointer is over the row instead of keeping the flag from the last
        // enter or leave event.
        m_hovered = MenuBarStyle::hoveredNow(this);
        update();
    }
    QAbstractButton::changeEvent(event);
}

void RowButton::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter click the row; every other key keeps the base button handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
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
    // The whole rectangle, padding included, counts as a hit.
    return rect().contains(position);
}

} // namespace ravelt
