/*
 * Paints a fixed-size red capsule with white bold "LIVE" text. sizeHint measures the text in the
 * same font that paintEvent draws with, so the hint and the painting agree. Mouse events pass
 * through to whatever lies beneath.
 */
#include "control/LiveBadge.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {

const QString liveText = QStringLiteral("LIVE");
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 2;

} // namespace

LiveBadge::LiveBadge(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("liveBadge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont LiveBadge::badgeFont() const
{
    QFont font = this->font();
    // A fixed 9-pixel size keeps the badge the same whatever the widget's font size; only the
    // family and other traits come from the widget font.
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

QSize LiveBadge::sizeHint() const
{
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(liveText) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

void LiveBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    // A corner radius of half the height turns both ends into semicircles.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setFont(badgeFont());
    painter.setPen(Qt::white);
    painter.drawText(bounds, Qt::AlignCenter, liveText);
}

} // namespace ravelt
