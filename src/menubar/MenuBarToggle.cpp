/*
 * A row with a left-aligned label and a ToggleSwitch child pinned to its right edge, bound to a
 * Binding<bool>. A click on the switch writes the binding and then reads it back, so the switch
 * always shows the stored value; refresh is also how outside changes reach it. Enter and leave
 * events track hover, and an enabled change checks it again. resizeEvent places the switch, and
 * paintEvent fits the label into the space to the left of it.
 */
#include "menubar/MenuBarToggle.h"

#include "menubar/MenuBarStyle.h"
#include "menubar/ToggleSwitch.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace ravelt {

namespace {
constexpr int verticalPadding = 4;
constexpr int spacing = 8;
constexpr int fontSize = 13;
} // namespace

MenuBarToggle::MenuBarToggle(QString name, Binding<bool> isOn, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_isOn(std::move(isOn))
    , m_switch(new ToggleSwitch(this))
{
    // A fixed vertical policy: the row is always as tall as sizeHint says.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_switch->setAccessibleName(m_name);
    connect(m_switch, &ToggleSwitch::clicked, this, [this](bool checked) {
        m_isOn.set(checked);
        // The setter may refuse (alpha together with HDR): show what is stored.
        refresh();
    });
    refresh();
}

bool MenuBarToggle::isOn() const
{
    // Reports the switch, which matches the binding only as of the last refresh.
    return m_switch->isChecked();
}

void MenuBarToggle::setRowDisabled(bool disabled)
{
    m_rowDisabled = disabled;
    // Only the switch is disabled; the row widget stays enabled, so its isEnabled() still reflects
    // its ancestors alone.
    m_switch->setEnabled(!disabled);
    update();
}

void MenuBarToggle::refresh()
{
    m_switch->setChecked(m_isOn.get());
}

QSize MenuBarToggle::sizeHint() const
{
    const QFontMetrics metrics(MenuBarStyle::font(fontSize, QFont::Medium));
    const QSize switchSize = ToggleSwitch::naturalSize;
    // For example, a label 100 wide and a switch `w` wide give 24 + 100 + 8 + w. The height is the
    // taller of text and switch, plus 8.
    return QSize(2 * MenuBarStyle::horizontalInset + metrics.horizontalAdvance(m_name) + spacing + switchSize.width(),
                 std::max(metrics.height(), switchSize.height()) + 2 * verticalPadding);
}

QSize MenuBarToggle::minimumSizeHint() const
{
    // The label's width is left out, so a narrow row keeps the switch whole and elides the label
    // instead.
    return QSize(2 * MenuBarStyle::horizontalInset + spacing + ToggleSwitch::naturalSize.width(), sizeHint().height());
}

void MenuBarToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Disabled with its group (during a recording), the row is drawn faint; its label's colour
    // still follows its own state.
    if (!isEnabled())
        painter.setOpacity(MenuBarStyle::disabledOpacity);
    else if (m_hovered && !m_rowDisabled)
        MenuBarStyle::paintHoverHighlight(painter, rect());
    painter.setFont(MenuBarStyle::font(fontSize, QFont::Medium));
    painter.setPen(m_rowDisabled ? MenuBarStyle::secondary(this) : MenuBarStyle::primary(this));
    // The label box ends `spacing` left of the switch, so it relies on resizeEvent having placed
    // the switch already.
    const QRect text(MenuBarStyle::horizontalInset, 0, m_switch->x() - spacing - MenuBarStyle::horizontalInset, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_name, Qt::ElideRight, text.width()));
}

void MenuBarToggle::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A widget that was disabled got no leave event, so its hover is read from the cursor
        // again rather than trusted.
        m_hovered = MenuBarStyle::hoveredNow(this);
        update();
    }
    QWidget::changeEvent(event);
}

void MenuBarToggle::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void MenuBarToggle::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void MenuBarToggle::resizeEvent(QResizeEvent*)
{
    const QSize switchSize = ToggleSwitch::naturalSize;
    // Twelve pixels from the right edge and vertically centred. The integer division rounds an odd
    // leftover down, putting the extra pixel below.
    m_switch->setGeometry(width() - MenuBarStyle::horizontalInset - switchSize.width(),
                          (height() - switchSize.height()) / 2, switchSize.width(), switchSize.height());
}

} // namespace ravelt
