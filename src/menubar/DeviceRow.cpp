/*
 * This row button draws a tinted round badge with a symbol, the name elided to fit, and a blue
 * check mark when the row is selected. setFields replaces the name, icon, selection and callback
 * together, so a picker can reuse one row for a different entry. A click runs whichever callback
 * was set last.
 */
#include "menubar/DeviceRow.h"

#include "menubar/MenuBarStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {
// The size hint and the painting share these sizes, so the row is laid out exactly as it is drawn.
constexpr int badgeSize = 24;
constexpr int symbolSize = 12;
constexpr int spacing = 12;
constexpr int nameSize = 13;
constexpr int checkSize = 12;
} // namespace

DeviceRow::DeviceRow(QString name, QString icon, bool isSelected, std::function<void()> onSelect, QWidget* parent)
    : RowButton(QMargins(MenuBarStyle::horizontalInset, 4, MenuBarStyle::horizontalInset, 4), parent)
{
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy: the action may refresh this row and replace its own callback.
        if (const auto action = m_onSelect)
            action();
    });
    setFields(std::move(name), std::move(icon), isSelected, std::move(onSelect));
}

void DeviceRow::setFields(QString name, QString icon, bool isSelected, std::function<void()> onSelect)
{
    m_name = std::move(name);
    m_icon = std::move(icon);
    m_selected = isSelected;
    m_onSelect = std::move(onSelect);
    // The accessible name follows the shown name, so an unnamed row can be found by it.
    setAccessibleName(m_name);
    update();
}

QSize DeviceRow::contentSizeHint() const
{
    const QFontMetrics metrics(MenuBarStyle::font(nameSize));
    // The width adds up badge, gap, name, gap and check: a name 80 wide gives 24+12+80+12+12 =
    // 140. The height is the larger of the badge and one line of text.
    return QSize(badgeSize + spacing + metrics.horizontalAdvance(m_name) + spacing + checkSize,
                 std::max(badgeSize, metrics.height()));
}

void DeviceRow::paintContent(QPainter& painter, const QRect& contentRect)
{
    QColor badge = m_selected ? MenuBarStyle::blue() : MenuBarStyle::grey();
    // A selected row gets a strong blue badge at 0.8 opacity; any other row gets a faint grey one
    // at 0.3.
    badge.setAlphaF(m_selected ? 0.8 : 0.3);
    const QPointF badgeCenter(contentRect.left() + badgeSize / 2.0, contentRect.top() + contentRect.height() / 2.0);
    MenuBarStyle::paintSymbolBadge(painter, badgeCenter, badgeSize, badge, m_icon, symbolSize,
                                   m_selected ? QColor(Qt::white) : MenuBarStyle::primary(this));

    const int nameLeft = contentRect.left() + badgeSize + spacing;
    // Room for the check is reserved only when it is drawn. With the content spanning 0 to 199,
    // nameLeft is 36, and the name gets 200−36−24 = 140 when selected, or 164 otherwise.
    const int nameWidth = contentRect.right() + 1 - nameLeft - (m_selected ? spacing + checkSize : 0);
    painter.setFont(MenuBarStyle::font(nameSize));
    painter.setPen(MenuBarStyle::primary(this));
    painter.drawText(QRect(nameLeft, contentRect.top(), nameWidth, contentRect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, painter.fontMetrics().elidedText(m_name, Qt::ElideRight, nameWidth));
    if (m_selected) {
        // The check is placed flush right and centred on the badge's vertical centre.
        const QRectF check(contentRect.right() + 1 - checkSize, badgeCenter.y() - checkSize / 2.0, checkSize, checkSize);
        MenuBarStyle::paintSymbol(painter, check, QStringLiteral("checkmark"), MenuBarStyle::blue());
    }
}

} // namespace ravelt
