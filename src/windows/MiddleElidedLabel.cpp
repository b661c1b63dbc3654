/*
 * Paints one line of text shortened in the middle to the widget's current width, and keeps the
 * full text in m_text and as the tooltip. The size hints ask for the whole text's width but accept
 * as little as "/…/", so a layout may squeeze the label and paintEvent elides whatever no longer
 * fits.
 */
#include "windows/MiddleElidedLabel.h"

#include <QPainter>

namespace ravelt {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : QWidget(parent)
{
    // Expanding lets the label take the spare width of its row instead of stopping at its hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setText(const QString& text)
{
    // An unchanged text skips the tooltip update, the relayout and the repaint.
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

QString MiddleElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
}

QSize MiddleElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("/…/")), fontMetrics().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace ravelt
