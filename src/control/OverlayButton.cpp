/*
 * Draws a button as a translucent grey rounded rectangle, with an optional icon followed by the
 * text and the pair centred horizontally. Pressing raises the background's alpha and multiplies
 * the label's alpha by 0.6. sizeHint and paintEvent both measure with labelFont, a 13-pixel font
 * of the weight given at construction.
 */
#include "control/OverlayButton.h"

#include "resources/IconLibrary.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {

constexpr int verticalPadding = 7;
constexpr double cornerRadius = 7;
constexpr int symbolSpacing = 6;

} // namespace

OverlayButton::OverlayButton(const QString& text, QColor labelColor, QFont::Weight weight, QString symbol,
                             QWidget* parent)
    : QAbstractButton(parent)
    , m_labelColor(labelColor)
    , m_weight(weight)
    , m_symbol(std::move(symbol))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont OverlayButton::labelFont() const
{
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(m_weight);
    return font;
}

QSize OverlayButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    return {metrics.horizontalAdvance(text()) + 2 * verticalPadding, metrics.height() + 2 * verticalPadding};
}

void OverlayButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();

    painter.setPen(Qt::NoPen);
    // int() truncates, so unpressed 255 × 0.12 = 30.6 gives alpha 30.
    painter.setBrush(QColor(128, 128, 128, int(255 * (pressed ? 0.2 : 0.12))));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);

    QColor color = m_labelColor;
    if (pressed)
        color.setAlphaF(color.alphaF() * 0.6);
    const QFont font = labelFont();
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(text());
    // The icon is a square as tall as the font's ascent; with no symbol it takes no width and no
    // spacing.
    const int symbolSize = m_symbol.isEmpty() ? 0 : metrics.ascent();
    const int contentWidth = textWidth + (symbolSize ? symbolSize + symbolSpacing : 0);
    // Example: width 200, text 80 and ascent 12 give content 80 + 12 + 6 = 98 and x = 51. A label
    // wider than the button makes x negative.
    int x = (width() - contentWidth) / 2;

    if (!m_symbol.isEmpty()) {
        IconLibrary::paint(painter, QRectF(x, (height() - symbolSize) / 2.0, symbolSize, symbolSize), m_symbol, color);
        x += symbolSize + symbolSpacing;
    }

    painter.setFont(font);
    painter.setPen(color);
    // The text box is one pixel wider than the measured text and left-aligned at x, so the text
    // starts right after the icon.
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace ravelt
