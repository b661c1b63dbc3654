/*
 * Draws the row shown while recording: a stop badge at the left, the fixed title after it and the
 * elapsed-time text flush right, highlighted red under the pointer. The duration text feeds the
 * size hint as well as the drawing, so the row is laid out again whenever that text actually
 * changes; clicks run the stored action.
 */
#include "menubar/RecordingButton.h"

#include "menubar/MenuBarStyle.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {

constexpr int badgeDiameter = 24;
constexpr int spacing = 12;
const QString title = QStringLiteral("Stop Recording");

// The system's fixed-pitch font, so every character of the duration takes the same advance and its
// width depends only on its length.
QFont durationFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

RecordingButton::RecordingButton(QString duration, std::function<void()> action, QWidget* parent)
    : RowButton(QMargins(MenuBarStyle::horizontalInset, 4, MenuBarStyle::horizontalInset, 4), parent)
    , m_duration(std::move(duration))
{
    setAccessibleName(title);
    // An empty action makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void RecordingButton::setDuration(const QString& duration)
{
    // Unchanged text returns early, skipping a relayout and a repaint.
    if (m_duration == duration)
        return;
    m_duration = duration;
    updateGeometry();
    update();
}

QSize RecordingButton::contentSizeHint() const
{
    const QFontMetrics titleMetrics(MenuBarStyle::font(13, QFont::DemiBold));
    const QFontMetrics durationMetrics(durationFont());
    // The duration's advance is part of the width, which is why setDuration calls updateGeometry.
    const int width = badgeDiameter + spacing + titleMetrics.horizontalAdvance(title) + spacing
        + durationMetrics.horizontalAdvance(m_duration);
    return QSize(width, std::max({badgeDiameter, titleMetrics.height(), durationMetrics.height()}));
}

QColor RecordingButton::highlightColor() const
{
    return MenuBarStyle::red();
}

void RecordingButton::paintContent(QPainter& painter, const QRect& contentRect)
{
    QColor badge = MenuBarStyle::grey();
    badge.setAlphaF(0.2);
    QColor symbol = MenuBarStyle::red();
    symbol.setAlphaF(0.8);
    MenuBarStyle::paintSymbolBadge(painter, QPointF(contentRect.left() + badgeDiameter / 2.0,
                                                    contentRect.center().y() + 0.5),
                                   badgeDiameter, badge, QStringLiteral("stop.circle"), 14, symbol);

    const int titleLeft = contentRect.left() + badgeDiameter + spacing;
    painter.setFont(durationFont());
    painter.setPen(MenuBarStyle::secondary(this));
    const int durationWidth = painter.fontMetrics().horizontalAdvance(m_duration);
    // Right-aligned to the content's last pixel: QRect::right() is left + width - 1, hence the +
    // 1. With content left 16, width 200 and a 40-pixel duration, the duration spans 176 to 215
    // and the title gets 176 - 12 - 52 = 112 pixels.
    const QRect durationRect(contentRect.right() + 1 - durationWidth, contentRect.top(), durationWidth,
                             contentRect.height());
    painter.drawText(durationRect, Qt::AlignVCenter | Qt::AlignRight, m_duration);

    painter.setFont(MenuBarStyle::font(13, QFont::DemiBold));
    painter.setPen(MenuBarStyle::primary(this));
    painter.drawText(QRect(titleLeft, contentRect.top(), durationRect.left() - spacing - titleLeft,
                           contentRect.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
}

} // namespace ravelt
