/*
 * Measures and paints one permission row: a green check or red cross at the left, the title after
 * it and, while the permission is missing, a right-aligned "Open Settings" text. The size hint and
 * the painting use the same constants, so the measured and the drawn widths agree. A click is
 * forwarded to the stored action.
 */
#include "menubar/PermissionRow.h"

#include "menubar/MenuBarStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {
constexpr int spacing = 8;
constexpr int symbolSize = 12;
constexpr int titleSize = 12;
constexpr int linkSize = 11;

QString linkText()
{
    return QStringLiteral("Open Settings");
}
} // namespace

PermissionRow::PermissionRow(QString title, bool isGranted, std::function<void()> action, QWidget* parent)
    : RowButton(QMargins(MenuBarStyle::horizontalInset, 4, MenuBarStyle::horizontalInset, 4), parent)
    , m_title(std::move(title))
    , m_granted(isGranted)
    , m_action(std::move(action))
{
    setAccessibleName(m_title);
    // An empty action makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

QSize PermissionRow::contentSizeHint() const
{
    const QFontMetrics title(MenuBarStyle::font(titleSize));
    const QFontMetrics link(MenuBarStyle::font(linkSize));
    // Width is symbol 12 + spacing 8 + title advance, plus another 8 and the link's advance when
    // not granted. The height takes the tallest of the symbol and both font heights, so a granted
    // row still reserves the link font's height.
    int width = symbolSize + spacing + title.horizontalAdvance(m_title);
    if (!m_granted)
        width += spacing + link.horizontalAdvance(linkText());
    return QSize(width, std::max({symbolSize, title.height(), link.height()}));
}

void PermissionRow::paintContent(QPainter& painter, const QRect& contentRect)
{
    const qreal middle = contentRect.top() + contentRect.height() / 2.0;
    MenuBarStyle::paintSymbol(painter, QRectF(contentRect.left(), middle - symbolSize / 2.0, symbolSize, symbolSize),
                              m_granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                              m_granted ? MenuBarStyle::green() : MenuBarStyle::red());
    // One past right(), since QRect::right() is the last pixel inside; the link is laid out
    // leftwards from there and right then moves past it and the spacing.
    int right = contentRect.right() + 1;
    if (!m_granted) {
        painter.setFont(MenuBarStyle::font(linkSize));
        painter.setPen(MenuBarStyle::secondary(this));
        const int width = painter.fontMetrics().horizontalAdvance(linkText());
        painter.drawText(QRect(right - width, contentRect.top(), width, contentRect.height()),
                         Qt::AlignRight | Qt::AlignVCenter, linkText());
        right -= width + spacing;
    }
    const int titleLeft = contentRect.left() + symbolSize + spacing;
    painter.setFont(MenuBarStyle::font(titleSize));
    painter.setPen(MenuBarStyle::primary(this));
    // The title gets only the space between the symbol and the link, and is cut with an ellipsis
    // rather than running under the link.
    painter.drawText(QRect(titleLeft, contentRect.top(), right - titleLeft, contentRect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_title, Qt::ElideRight, right - titleLeft));
}

} // namespace ravelt
