#include "menubar/MenuBarPanel.h"

#include "menubar/MenuBarStyle.h"
#include "platform/picker/ContentPickerWindow.h"
#include "platform/desktop/WindowTraits.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace ravelt {

namespace {

constexpr int gap = 4;
constexpr int edgeInset = 16;
// A click on the tray item first takes the activation from the open panel, which hides it;
// the click itself then arrives within this time and must not open it again.
constexpr qint64 clickAfterDeactivationMs = 400;

bool contentPickerShown()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && dynamic_cast<ContentPickerWindow*>(window))
            return true;
    return false;
}

} // namespace

MenuBarPanel::MenuBarPanel(RecorderViewModel& viewModel, std::shared_ptr<Workspace> workspace,
                           MenuBarView::Actions actions, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("ravelt"));
    setObjectName(QStringLiteral("menuBarPanel"));
    WindowTraits::makeTrayPanel(this);
    actions.dismiss = [this] { hide(); };
    m_view = new MenuBarView(viewModel, std::move(workspace), std::move(actions), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_view);
}

MenuBarPanel::~MenuBarPanel() = default;

void MenuBarPanel::toggle(const std::optional<QRect>& itemRect)
{
    if (isVisible()) {
        hide();
        return;
    }
    if (m_hiddenByDeactivation.isValid() && m_hiddenByDeactivation.elapsed() < clickAfterDeactivationMs) {
        m_hiddenByDeactivation.invalidate();
        return;
    }
    showUnder(itemRect);
}

void MenuBarPanel::showUnder(const std::optional<QRect>& itemRect)
{
    m_itemRect = itemRect;
    m_hiddenByDeactivation.invalidate();
    adjustSize();
    place();
    show();
    raise();
    activateWindow();
}

QPoint MenuBarPanel::placement(const QRect& screenGeometry, const QRect& availableGeometry,
                               const std::optional<QRect>& itemRect, QSize size)
{
    const QRect area = availableGeometry.isValid() ? availableGeometry : screenGeometry;
    QPoint origin;
    if (itemRect) {
        origin.setX(itemRect->center().x() + 1 - size.width() / 2);
        const bool itemAtTop = itemRect->center().y() < screenGeometry.center().y();
        origin.setY(itemAtTop ? itemRect->bottom() + 1 + gap : itemRect->top() - gap - size.height());
    } else {
        origin = QPoint(area.right() + 1 - edgeInset - size.width(), area.top() + gap);
    }
    origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return origin;
}

void MenuBarPanel::place()
{
    const QScreen* screen = m_itemRect ? QGuiApplication::screenAt(m_itemRect->center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(placement(screen->geometry(), screen->availableGeometry(), m_itemRect, size()));
}

bool MenuBarPanel::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && isVisible()) {
        // The window that takes the activation is known only once the event loop has run.
        QTimer::singleShot(0, this, &MenuBarPanel::hideOnDeactivation);
    }
    return QWidget::event(event);
}

void MenuBarPanel::hideOnDeactivation()
{
    if (!isVisible() || isActiveWindow() || contentPickerShown())
        return;
    hide();
    m_hiddenByDeactivation.start();
}

void MenuBarPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(MenuBarStyle::tertiary(this));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MenuBarPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        place();
}

} // namespace ravelt
