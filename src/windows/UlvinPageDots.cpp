/*
 * Draws a row of fixed-size dots, one per page, with the current dot in the highlight colour and
 * the others faded. setCurrent repaints only on a real change.
 */
#include "windows/UlvinPageDots.h"

#include <QPainter>

namespace ravelt {

namespace {
constexpr int diameter = 7;
constexpr int spacing = 6;
} // namespace

UlvinPageDots::UlvinPageDots(int count, QWidget* parent)
    : QWidget(parent)
    , m_count(count)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UlvinPageDots::setCurrent(int index)
{
    if (index == m_current)
        return;
    m_current = index;
    update();
}

QSize UlvinPageDots::sizeHint() const
{
    // Five dots give 5 × 7 + 4 × 6 = 59 wide. Zero dots would give −6, so qMax holds the width at
    // 0.
    return {qMax(0, m_count * diameter + (m_count - 1) * spacing), diameter};
}

void UlvinPageDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor other = palette().color(QPalette::Text);
    // The other dots use the text colour at 0.165 opacity.
    other.setAlphaF(0.3 * 0.55);
    for (int i = 0; i < m_count; ++i) {
        painter.setBrush(i == m_current ? palette().color(QPalette::Highlight) : other);
        // Dot i starts at i × 13, which matches the width in sizeHint.
        painter.drawEllipse(QRectF(i * (diameter + spacing), 0, diameter, diameter));
    }
}

} // namespace ravelt
