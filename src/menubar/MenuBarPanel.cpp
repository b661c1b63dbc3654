#include "menubar/MenuBarPanel.h"

#include "menubar/MenuBarStyle.h"
#include "platform/picker/ContentPickerWindow.h"
#include "platform/desktop/DockWindows.h"
#include "platform/desktop/WindowTraits.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace ravelt {

namespace {

constexpr int gap = 4;
constexpr int edgeInset = 16;
// A click on the tray item first takes the activation from the open panel, which hides it;
// the click itself then arrives within this time and must not open it again.
constexpr qint64 clickAfterDeactivationMs = 400;
constexpr int inputRetryMs = 50;
constexpr int inputTries = 200; // 10 s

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
    setFocusPolicy(Qt::StrongFocus);
    actions.dismiss = [this] { hide(); };
    m_view = new MenuBarView(viewModel, std::move(workspace), std::move(actions), this);
    m_inputRetry.setInterval(inputRetryMs);
    connect(&m_inputRetry, &QTimer::timeout, this, &MenuBarPanel::takeInput);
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
    // The docks are read once an opening: the panel then stays where it opened as it grows.
    const DockWindows docks = DockWindows::read();
    m_itemRect = itemRect ? std::optional(docks.acrossItsDock(*itemRect)) : std::nullopt;
    QScreen* screen = m_itemRect ? QGuiApplication::screenAt(m_itemRect->center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_screen = screen;
    m_workArea = screen ? docks.workArea(screen) : QRect();
    m_hiddenByDeactivation.invalidate();
    fitToScreen();
    show();
    raise();
    WindowTraits::activate(this);
    emit opened();
}

QRect MenuBarPanel::placement(const QRect& screenGeometry, const QRect& workArea,
                              const std::optional<QRect>& itemRect, QSize size)
{
    const QRect area = workArea.isValid() ? workArea : screenGeometry;
    const int areaBottom = area.bottom() + 1;
    int top = 0;
    int height = size.height();
    int left = 0;
    // An item in an upright dock lies beside the work area, which leaves the dock out.
    if (itemRect && (itemRect->right() < area.left() || itemRect->left() > area.right())) {
        height = std::min(height, area.height() - 2 * gap);
        top = std::clamp(itemRect->center().y() + 1 - height / 2, area.top() + gap, areaBottom - gap - height);
        left = itemRect->right() < area.left() ? std::max(itemRect->right() + 1 + gap, area.left())
                                               : std::min(itemRect->left() - gap, area.right() + 1) - size.width();
        return QRect(left, top, size.width(), std::max(height, 0));
    }
    if (itemRect) {
        left = itemRect->center().x() + 1 - size.width() / 2;
        const bool itemAtTop = itemRect->center().y() < screenGeometry.center().y();
        if (itemAtTop) {
            top = std::max(itemRect->bottom() + 1 + gap, area.top());
            height = std::min(height, areaBottom - gap - top);
        } else {
            const int bottom = std::min(itemRect->top() - gap, areaBottom);
            height = std::min(height, bottom - gap - area.top());
            top = bottom - height;
        }
    } else {
        left = area.right() + 1 - edgeInset - size.width();
        top = area.top() + gap;
        height = std::min(height, areaBottom - gap - top);
    }
    left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    return QRect(left, top, size.width(), std::max(height, 0));
}

void MenuBarPanel::fitToScreen()
{
    if (!m_screen)
        return;
    const QSize natural(m_view->width(), m_view->sizeHint().height());
    const QRect geometry = placement(m_screen->geometry(), m_workArea, m_itemRect, natural);
    if (geometry != this->geometry())
        setGeometry(geometry);
}

bool MenuBarPanel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowDeactivate:
        // The window that takes the activation is known only once the event loop has run; by
        // then the panel may have been closed and opened anew, which this is not about.
        if (isVisible())
            QTimer::singleShot(0, this, [this, shown = m_showCount] {
                if (shown == m_showCount)
                    hideOnDeactivation();
            });
        break;
    case QEvent::LayoutRequest:
        // The content grew or shrank (a section opened): the panel follows, on its screen.
        if (isVisible())
            fitToScreen();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool MenuBarPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A press on another of ravelt's windows (the tray item among them) is outside too; the
    // click on the item that this hides the panel for does not open it again.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window != this && !dynamic_cast<const ContentPickerWindow*>(window) && isVisible()) {
            hide();
            m_hiddenByDeactivation.start();
        }
        return false;
    }
    // The picker opened from the panel needs the pointer and keyboard; when it goes, the
    // panel takes them back, so that a click outside still closes it.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && dynamic_cast<ContentPickerWindow*>(watched)) {
        if (event->type() == QEvent::Show) {
            releaseInput();
            stayBelow(static_cast<QWidget*>(watched));
        } else if (isVisible()) {
            raise();
            WindowTraits::activate(this);
            m_inputTries = 0;
            m_inputRetry.start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QRect MenuBarPanel::besidePanel(const QRect& window, const QRect& panel, const QRect& availableGeometry)
{
    if (!window.intersects(panel))
        return window;
    constexpr int pickerGap = 8;
    const int toLeft = panel.left() - pickerGap - (window.right() + 1);
    const int toRight = panel.right() + 1 + pickerGap - window.left();
    std::optional<QRect> best;
    for (const int dx : {toLeft, toRight}) {
        const QRect moved = window.translated(dx, 0);
        const bool fits = moved.left() >= availableGeometry.left() && moved.right() <= availableGeometry.right();
        if (fits && (!best || std::abs(dx) < std::abs(best->left() - window.left())))
            best = moved;
    }
    return best.value_or(window);
}

// The picker is the panel's child window while the panel is up, so that the window manager
// stacks it above the panel (which stays above other windows) and keeps the panel from
// covering the picker's buttons; where the screen has room it also goes beside the panel.
void MenuBarPanel::stayBelow(QWidget* picker)
{
    if (!isVisible() || !picker->windowHandle())
        return;
    picker->windowHandle()->setTransientParent(windowHandle());
    if (m_workArea.isValid())
        picker->move(besidePanel(picker->frameGeometry(), frameGeometry(), m_workArea).topLeft());
}

void MenuBarPanel::hideOnDeactivation()
{
    if (!isVisible() || isActiveWindow() || contentPickerShown())
        return;
    hide();
    m_hiddenByDeactivation.start();
}

void MenuBarPanel::takeInput()
{
    if (!isVisible() || contentPickerShown()) {
        m_inputRetry.stop();
        return;
    }
    // The grab needs the window mapped, and fails while another client holds the pointer.
    const bool held = m_holdsInput;
    m_holdsInput = m_holdsInput || (WindowTraits::grabPointer(this) && WindowTraits::grabKeyboard(this));
    if (m_holdsInput && !held)
        WindowTraits::activate(this);
    // Mapped again soon after it went, the window can get the focus without Qt hearing of it;
    // the window manager's word is taken then.
    if (m_holdsInput && !isActiveWindow() && WindowTraits::activeWindow() == winId())
        QApplication::setActiveWindow(this);
    if ((m_holdsInput && isActiveWindow()) || ++m_inputTries >= inputTries)
        m_inputRetry.stop();
}

void MenuBarPanel::releaseInput()
{
    m_inputRetry.stop();
    if (!m_holdsInput)
        return;
    m_holdsInput = false;
    WindowTraits::releasePointer();
    WindowTraits::releaseKeyboard();
}

void MenuBarPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ++m_showCount;
    // The panel itself has the focus at first: the focus shows on a row once Tab moves it there.
    setFocus(Qt::OtherFocusReason);
    qApp->installEventFilter(this);
    m_inputTries = 0;
    m_inputRetry.start();
    takeInput();
}

void MenuBarPanel::hideEvent(QHideEvent* event)
{
    releaseInput();
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

void MenuBarPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPanel::mousePressEvent(QMouseEvent* event)
{
    // While the panel holds the pointer, a press anywhere outside ravelt's windows lands here.
    if (!rect().contains(event->position().toPoint())) {
        hide();
        return;
    }
    QWidget::mousePressEvent(event);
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
    // Taken to the server's pixels and back at a fractional scale (1.5), the window can come
    // back a point shorter than asked: that point comes off the margin under the last row
    // instead of making the middle scroll.
    const int natural = m_view->sizeHint().height();
    m_view->setGeometry(0, 0, width(), natural - height() == 1 ? natural : height());
}

} // namespace ravelt
