/*
 * Paints one picker option and holds its state. setFields replaces every field at once, from the
 * constructor and whenever the picker updates an existing row, and asks for a new layout only when
 * the row gains or loses its message line. The size hint and the painting share the same font
 * sizes and gaps. A click runs the stored select callback.
 */
#include "menubar/PickerOptionRow.h"

#include "menubar/MenuBarStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {
constexpr int labelSize = 13;
constexpr int messageSize = 10;
constexpr int lineSpacing = 1;
constexpr int checkSize = 12;
constexpr int spacing = 8;
} // namespace

PickerOptionRow::PickerOptionRow(QString label, bool isSelected, bool isDisabled,
                                 std::optional<QString> disabledMessage, std::function<void()> onSelect,
                                 QWidget* parent)
    : RowButton(QMargins(MenuBarStyle::horizontalInset, 6, MenuBarStyle::horizontalInset, 6), parent)
{
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy: the action may refresh this row and replace its own callback.
        if (const auto action = m_onSelect)
            action();
    });
    setFields(std::move(label), isSelected, isDisabled, std::move(disabledMessage), std::move(onSelect));
}

void PickerOptionRow::setFields(QString label, bool isSelected, bool isDisabled,
                                std::optional<QString> disabledMessage, std::function<void()> onSelect)
{
    // Computed before the fields are overwritten, since shownMessage reads the old ones. For
    // example, a row turning disabled with a message gains a second line, so its height grows.
    const bool heightChanges = shownMessage().has_value() != (isDisabled && disabledMessage.has_value());
    m_label = std::move(label);
    m_selected = isSelected;
    m_rowDisabled = isDisabled;
    m_disabledMessage = std::move(disabledMessage);
    m_onSelect = std::move(onSelect);
    // A disabled QAbstractButton emits no clicked, so the select callback does not run for a
    // disabled row.
    setEnabled(!isDisabled);
    setAccessibleName(m_label);
    if (heightChanges)
        updateGeometry();
    update();
}

std::optional<QString> PickerOptionRow::shownMessage() const
{
    // A message on an enabled row is kept but hidden, and shows again if the row is later
    // disabled.
    return m_rowDisabled ? m_disabledMessage : std::nullopt;
}

QSize PickerOptionRow::contentSizeHint() const
{
    const QFontMetrics label(MenuBarStyle::font(labelSize));
    int height = label.height();
    int width = label.horizontalAdvance(m_label);
    if (const auto message = shownMessage()) {
        const QFontMetrics small(MenuBarStyle::font(messageSize));
        height += lineSpacing + small.height();
        width = std::max(width, small.horizontalAdvance(*message));
    }
    // Check space is reserved whether or not the row is selected, so selecting an option leaves
    // the row's width unchanged; the height is never below the 12 px check.
    return QSize(width + spacing + checkSize, std::max(height, checkSize));
}

void PickerOptionRow::paintContent(QPainter& painter, const QRect& contentRect)
{
    const QFontMetrics labelMetrics(MenuBarStyle::font(labelSize));
    const QFontMetrics messageMetrics(MenuBarStyle::font(messageSize));
    const auto message = shownMessage();
    const int textHeight = labelMetrics.height() + (message ? lineSpacing + messageMetrics.height() : 0);
    // The text narrows by 20 px (8 spacing + 12 check) only when selected; an unselected row's
    // text runs to the right edge.
    const int textWidth = contentRect.width() - (m_selected ? spacing + checkSize : 0);
    // Centres the one or two text lines as a block within the content height.
    int y = contentRect.top() + (contentRect.height() - textHeight) / 2;

    painter.setFont(MenuBarStyle::font(labelSize));
    // A disabled row draws its label in the tertiary colour, the same as its message.
    painter.setPen(m_rowDisabled ? MenuBarStyle::tertiary(this) : MenuBarStyle::primary(this));
    painter.drawText(QRect(contentRect.left(), y, textWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     labelMetrics.elidedText(m_label, Qt::ElideRight, textWidth));
    if (message) {
        y += labelMetrics.height() + lineSpacing;
        painter.setFont(MenuBarStyle::font(messageSize));
        painter.setPen(MenuBarStyle::tertiary(this));
        painter.drawText(QRect(contentRect.left(), y, textWidth, messageMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, messageMetrics.elidedText(*message, Qt::ElideRight, textWidth));
    }
    if (m_selected) {
        // The check's right edge sits on the content's last pixel, and it is centred on the whole
        // content height rather than on the label line.
        const QRectF check(contentRect.right() + 1 - checkSize, contentRect.center().y() + 0.5 - checkSize / 2.0,
                           checkSize, checkSize);
        MenuBarStyle::paintSymbol(painter, check, QStringLiteral("checkmark"), MenuBarStyle::blue());
    }
}

} // namespace ravelt
