/*
 * Paints a one-line section title in the secondary colour, inset at the sides and padded above and
 * below, cut short with an ellipsis when the row is narrower than the text.
 */
#include "menubar/SectionHeader.h"

#include "menubar/MenuBarStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {
constexpr int verticalPadding = 4;
constexpr int fontSize = 12;
} // namespace

SectionHeader::SectionHeader(QString title, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SectionHeader::sizeHint() const
{
    const QFontMetrics metrics(MenuBarStyle::font(fontSize, QFont::DemiBold));
    return QSize(metrics.horizontalAdvance(m_title) + 2 * MenuBarStyle::horizontalInset,
                 metrics.height() + 2 * verticalPadding);
}

QSize SectionHeader::minimumSizeHint() const
{
    // Only the insets are required across, so the header may be narrower than its title;
    // paintEvent then elides it.
    return QSize(2 * MenuBarStyle::horizontalInset, sizeHint().height());
}

void SectionHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(MenuBarStyle::font(fontSize, QFont::DemiBold));
    painter.setPen(MenuBarStyle::secondary(this));
    const QRect text = rect().adjusted(MenuBarStyle::horizontalInset, verticalPadding, -MenuBarStyle::horizontalInset,
                                       -verticalPadding);
    // Elided to the inset rectangle's width, so the text never runs into the right inset.
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_title, Qt::ElideRight, text.width()));
}

} // namespace ravelt
