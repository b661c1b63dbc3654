/*
 * The header is drawn from right to left. The chevron sits at the right edge, the optional value
 * text is right-aligned before it, and the title fills what is left. setValueText and
 * setChevronAngle only store the new value and repaint.
 */
#include "menubar/ExpandableHeader.h"

#include "menubar/MenuBarStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {
constexpr int textSize = 13;
constexpr int chevronSize = 10;
constexpr int spacing = 8;
} // namespace

ExpandableHeader::ExpandableHeader(QString title, QWidget* parent)
    : RowButton(QMargins(MenuBarStyle::horizontalInset, 6, MenuBarStyle::horizontalInset, 6), parent)
    , m_title(std::move(title))
{
    setAccessibleName(m_title);
}

void ExpandableHeader::setValueText(const QString& text)
{
    // The same text again causes no repaint.
    if (text == m_valueText)
        return;
    m_valueText = text;
    update();
}

void ExpandableHeader::setChevronAngle(qreal angle)
{
    m_chevronAngle = angle;
    update();
}

QSize ExpandableHeader::contentSizeHint() const
{
    const QFontMetrics title(MenuBarStyle::font(textSize, QFont::Medium));
    const QFontMetrics value(MenuBarStyle::font(textSize));
    // The width is title, gap and chevron, plus a gap and the value when there is one. The height
    // is one line of the medium title font.
    int width = title.horizontalAdvance(m_title) + spacing + chevronSize;
    if (!m_valueText.isEmpty())
        width += spacing + value.horizontalAdvance(m_valueText);
    return QSize(width, title.height());
}

void ExpandableHeader::paintContent(QPainter& painter, const QRect& contentRect)
{
    // The chevron is square and vertically centred in the content, at the right edge.
    const QRectF chevron(contentRect.right() + 1 - chevronSize, contentRect.center().y() + 0.5 - chevronSize / 2.0,
                         chevronSize, chevronSize);
    MenuBarStyle::paintSymbol(painter, chevron, QStringLiteral("chevron.right"), MenuBarStyle::secondary(this),
                              m_chevronAngle);

    const int textRight = int(chevron.left()) - spacing;
    int valueLeft = textRight;
    if (!m_valueText.isEmpty()) {
        painter.setFont(MenuBarStyle::font(textSize));
        painter.setPen(MenuBarStyle::secondary(this));
        // The value may take at most half the width left of the chevron. With the content starting
        // at 0 and textRight at 182, that is 91, and the value is elided to fit.
        const int available = (textRight - contentRect.left()) / 2;
        const QString value = painter.fontMetrics().elidedText(m_valueText, Qt::ElideRight, available);
        valueLeft = textRight - painter.fontMetrics().horizontalAdvance(value);
        painter.drawText(QRect(valueLeft, contentRect.top(), textRight - valueLeft, contentRect.height()),
                         Qt::AlignRight | Qt::AlignVCenter, value);
        // Stepping back by one gap keeps the title clear of the value. Without a value, the title
        // runs right up to textRight.
        valueLeft -= spacing;
    }
    painter.setFont(MenuBarStyle::font(textSize, QFont::Medium));
    painter.setPen(MenuBarStyle::primary(this));
    // The title gets all the remaining width and is elided on the right when it does not fit.
    const int titleWidth = valueLeft - contentRect.left();
    painter.drawText(QRect(contentRect.left(), contentRect.top(), titleWidth, contentRect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, painter.fontMetrics().elidedText(m_title, Qt::ElideRight, titleWidth));
}

} // namespace ravelt
