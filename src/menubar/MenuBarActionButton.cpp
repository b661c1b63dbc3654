/*
 * Draws and runs one tray panel row: an optional symbol badge on a faint grey circle, then the
 * title, both dimmed when the row is disabled. The disabled flag gates clicks twice, in hitButton
 * and in the clicked handler, and also takes away keyboard focus and the highlight.
 */
#include "menubar/MenuBarActionButton.h"

#include "menubar/MenuBarStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {

constexpr int badgeDiameter = 24;
constexpr int symbolSize = 14;
constexpr int spacing = 12;
constexpr int titleSize = 13;

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

MenuBarActionButton::MenuBarActionButton(QString title, std::optional<QString> systemImage, QColor accentColor,
                                         bool isDisabled, std::function<void()> action, QWidget* parent)
    : RowButton(QMargins(MenuBarStyle::horizontalInset, 4, MenuBarStyle::horizontalInset, 4), parent)
    , m_title(std::move(title))
    , m_systemImage(std::move(systemImage))
    , m_accentColor(accentColor)
    , m_rowDisabled(isDisabled)
{
    setAccessibleName(m_title);
    if (m_rowDisabled)
        setFocusPolicy(Qt::NoFocus);
    // The action is moved into the lambda; a disabled row or an empty action makes the click do
    // nothing.
    connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        if (!m_rowDisabled && action)
            action();
    });
}

void MenuBarActionButton::setRowDisabled(bool disabled)
{
    // An unchanged flag returns early, so the focus policy and the repaint are left alone.
    if (m_rowDisabled == disabled)
        return;
    m_rowDisabled = disabled;
    // Tab passes over a row that does nothing.
    setFocusPolicy(disabled ? Qt::NoFocus : Qt::TabFocus);
    update();
}

QColor MenuBarActionButton::symbolColor() const
{
    return m_rowDisabled ? withOpacity(MenuBarStyle::grey(), 0.3) : withOpacity(m_accentColor, 0.8);
}

QColor MenuBarActionButton::titleColor() const
{
    return m_rowDisabled ? withOpacity(MenuBarStyle::grey(), 0.5) : MenuBarStyle::primary(this);
}

QSize MenuBarActionButton::contentSizeHint() const
{
    const QFontMetrics metrics(MenuBarStyle::font(titleSize, QFont::Medium));
    int width = metrics.horizontalAdvance(m_title);
    // With a symbol, a 60 px title grows to 60 + 24 + 12 = 96 px; the height is never less than
    // the 24 px badge.
    if (m_systemImage)
        width += badgeDiameter + spacing;
    return QSize(width, std::max(badgeDiameter, metrics.height()));
}

void MenuBarActionButton::paintContent(QPainter& painter, const QRect& contentRect)
{
    int x = contentRect.left();
    if (m_systemImage) {
        // The badge centre sits half a diameter in from the left edge; the added 0.5 moves it onto
        // the middle of the centre pixel row.
        MenuBarStyle::paintSymbolBadge(painter, QPointF(x + badgeDiameter / 2.0, contentRect.center().y() + 0.5),
                                       badgeDiameter, withOpacity(MenuBarStyle::grey(), 0.2), *m_systemImage,
                                       symbolSize, symbolColor());
        x += badgeDiameter + spacing;
    }
    painter.setFont(MenuBarStyle::font(titleSize, QFont::Medium));
    painter.setPen(titleColor());
    // The title takes what is left right of x; right() is inclusive, hence the + 1 in the width.
    painter.drawText(QRect(x, contentRect.top(), contentRect.right() - x + 1, contentRect.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_title);
}

bool MenuBarActionButton::hitButton(const QPoint& position) const
{
    return !m_rowDisabled && RowButton::hitButton(position);
}

} // namespace ravelt
