/*
 * Draws a split header button for choosing content, with a dropdown listing the selection modes.
 * The mode lives in the user defaults under "contentSelectionMode" and is read back on each use,
 * so the header, the selected row and the action all follow the last stored value. The header is a
 * plain child widget whose painting, hover, focus, keys and clicks go through this object's event
 * filter: the left part runs the mode's action and the chevron toggles the dropdown, whose
 * animation progress rotates the chevron. refresh reruns when the view model's selected filter or
 * source rectangle changes.
 */
#include "menubar/ContentSelectionButton.h"

#include "control/RecorderViewModel.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "menubar/DeviceRow.h"
#include "menubar/ExpandableBody.h"
#include "menubar/MenuBarStyle.h"
#include "platform/core/MainThread.h"
#include "platform/core/UserDefaults.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ravelt {

namespace {

constexpr int verticalPadding = 4;
constexpr int badgeSize = 24;
constexpr int symbolSize = 12;
constexpr int spacing = 12;
constexpr int titleSize = 13;
constexpr int chevronFrame = 28;
constexpr int chevronSize = 10;

QString modeKey()
{
    return QStringLiteral("contentSelectionMode");
}

QString displayName(ContentSelectionMode mode)
{
    return mode == ContentSelectionMode::selectArea ? QStringLiteral("Select Area") : QStringLiteral("Pick Content");
}

QString symbol(ContentSelectionMode mode)
{
    return mode == ContentSelectionMode::selectArea ? QStringLiteral("rectangle.dashed") : QStringLiteral("macwindow");
}

} // namespace

ContentSelectionButton::ContentSelectionButton(RecorderViewModel& viewModel, std::function<void()> onDismissPanel,
                                               QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_onDismissPanel(std::move(onDismissPanel))
    , m_header(new QWidget(this))
    , m_dropdown(new ExpandableBody(MenuBarStyle::horizontalInset, this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setFixedHeight(headerHeight());
    m_header->setMouseTracking(true);
    m_header->setFocusPolicy(Qt::TabFocus);
    // All header events are routed to eventFilter, which paints the header and handles its input.
    m_header->installEventFilter(this);
    for (ContentSelectionMode mode : allCases<ContentSelectionMode>()) {
        // Rows start unselected with no action; refresh fills in the selected state and the click
        // handlers.
        auto* row = new DeviceRow(displayName(mode), symbol(mode), false, {});
        m_dropdown->contentLayout()->addWidget(row);
        m_modeRows.append(row);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_dropdown);
    // The header repaints on each dropdown animation step so the chevron angle follows the
    // progress.
    connect(m_dropdown, &ExpandableBody::progressChanged, m_header, qOverload<>(&QWidget::update));
    connect(&viewModel, &RecorderViewModel::selectedContentFilterChanged, this, &ContentSelectionButton::refresh);
    connect(&viewModel, &RecorderViewModel::selectedSourceRectChanged, this, &ContentSelectionButton::refresh);
    refresh();
}

ContentSelectionMode ContentSelectionButton::mode() const
{
    // Read each time from the defaults, so a mode stored elsewhere under the same key shows up at
    // the next refresh.
    return storedContentSelectionMode(m_viewModel.settings().defaults());
}

void ContentSelectionButton::setMode(ContentSelectionMode mode)
{
    // Written straight to the defaults, not through a SettingsStore setter, so the store emits
    // nothing; refresh is called here instead.
    m_viewModel.settings().defaults().setString(modeKey(), rawValue(mode));
    refresh();
}

bool ContentSelectionButton::hasSelection() const
{
    // Area mode counts as selected only when a source rectangle exists.
    if (mode() == ContentSelectionMode::selectArea)
        return m_viewModel.selectedSourceRect().has_value();
    // Pick mode needs a content filter and no source rectangle, so an area selection never counts
    // as picked content.
    return m_viewModel.selectedContentFilter() != nullptr && !m_viewModel.selectedSourceRect().has_value();
}

QString ContentSelectionButton::selectionButtonTitle() const
{
    const QString name = displayName(mode());
    if (!hasSelection())
        return name + QStringLiteral("...");
    // With a selection only the last word of the mode name is kept: "Pick Content" becomes "Change
    // Content..." and "Select Area" becomes "Change Area...".
    return QStringLiteral("Change ") + name.split(QLatin1Char(' ')).last() + QStringLiteral("...");
}

QString ContentSelectionButton::modeSymbol() const
{
    return symbol(mode());
}

void ContentSelectionButton::performSelectionAction()
{
    if (mode() == ContentSelectionMode::pickContent) {
        // The panel stays open; the choice reaches the view model through the capture engine.
        const std::shared_ptr<ContentPicker>& picker = m_viewModel.captureEngine().picker();
        picker->setActive(true);
        picker->present();
        return;
    }
    // Area mode dismisses the panel, when a handler was given, before the area selection starts as
    // a main-thread task that captures only the view model.
    if (m_onDismissPanel)
        m_onDismissPanel();
    RecorderViewModel* viewModel = &m_viewModel;
    MainThread::startTask([viewModel] { return viewModel->startAreaSelection(); });
}

bool ContentSelectionButton::isDropdownExpanded() const
{
    return m_dropdown->isExpanded();
}

void ContentSelectionButton::setDropdownExpanded(bool expanded)
{
    m_dropdown->setExpanded(expanded);
}

qreal ContentSelectionButton::chevronAngle() const
{
    // Maps dropdown progress to a rotation of up to 90 degrees; e.g. progress 0.5 gives 45
    // degrees.
    return 90.0 * m_dropdown->progress();
}

QRect ContentSelectionButton::chevronRect() const
{
    // A square of chevronFrame at the right edge, inset by horizontalInset and centred vertically
    // in the header.
    return QRect(m_header->width() - MenuBarStyle::horizontalInset - chevronFrame, (headerHeight() - chevronFrame) / 2,
                 chevronFrame, chevronFrame);
}

QRect ContentSelectionButton::mainPartRect() const
{
    // Everything left of the chevron square; the inset strip right of the chevron belongs to
    // neither part.
    return QRect(0, 0, chevronRect().left(), headerHeight());
}

int ContentSelectionButton::headerHeight() const
{
    const QFontMetrics metrics(MenuBarStyle::font(titleSize, QFont::Medium));
    // The tallest of badge, title line and chevron frame, each padded; e.g. a 16-pixel line gives
    // max(32, 24, 28) = 32.
    return std::max({badgeSize + 2 * verticalPadding, metrics.height() + 2 * verticalPadding, chevronFrame});
}

QSize ContentSelectionButton::sizeHint() const
{
    const QFontMetrics metrics(MenuBarStyle::font(titleSize, QFont::Medium));
    // Wide enough to show the title "Change Content..." between the badge and the chevron.
    const int width = MenuBarStyle::horizontalInset + badgeSize + spacing
        + metrics.horizontalAdvance(QStringLiteral("Change Content...")) + chevronFrame + MenuBarStyle::horizontalInset;
    return QSize(width, headerHeight() + m_dropdown->sizeHint().height());
}

QSize ContentSelectionButton::minimumSizeHint() const
{
    return QSize(MenuBarStyle::horizontalInset * 2 + badgeSize + chevronFrame, sizeHint().height());
}

void ContentSelectionButton::refresh()
{
    const ContentSelectionMode current = mode();
    // Rows were created in allCases order, so index i matches allCases()[i].
    for (qsizetype i = 0; i < m_modeRows.size(); ++i) {
        const ContentSelectionMode rowMode = allCases<ContentSelectionMode>()[i];
        // Each row's action stores its mode and closes the dropdown; setMode refreshes again,
        // rebinding every row.
        m_modeRows[i]->setFields(displayName(rowMode), symbol(rowMode), rowMode == current, [this, rowMode] {
            setMode(rowMode);
            setDropdownExpanded(false);
        });
    }
    m_header->update();
}

void ContentSelectionButton::paintHeader()
{
    QPainter painter(m_header);
    const QRect header = m_header->rect();
    // Disabled during a recording: drawn faint, as disabled controls are.
    if (!isEnabled())
        painter.setOpacity(MenuBarStyle::disabledOpacity);
    // The highlight covers the whole header whichever part is hovered, and is never drawn while
    // disabled.
    if (isEnabled() && (m_mainHovered || m_chevronHovered))
        MenuBarStyle::paintHoverHighlight(painter, header);
    if (MenuBarStyle::showsFocus(m_header))
        MenuBarStyle::paintFocusRing(painter, QRectF(header).adjusted(MenuBarStyle::highlightInset, 0,
                                                                       -MenuBarStyle::highlightInset, 0));

    const bool selected = hasSelection();
    // With a selection the badge is 80% blue with a white symbol; without one, 20% grey with the
    // primary colour.
    QColor badge = selected ? MenuBarStyle::blue() : MenuBarStyle::grey();
    badge.setAlphaF(selected ? 0.8 : 0.2);
    const QPointF badgeCenter(MenuBarStyle::horizontalInset + badgeSize / 2.0, header.height() / 2.0);
    MenuBarStyle::paintSymbolBadge(painter, badgeCenter, badgeSize, badge, modeSymbol(), symbolSize,
                                   selected ? QColor(Qt::white) : MenuBarStyle::primary(this));

    const int titleLeft = MenuBarStyle::horizontalInset + badgeSize + spacing;
    // The title fills the space up to the chevron and is elided on the right when too long.
    const int titleWidth = chevronRect().left() - titleLeft;
    painter.setFont(MenuBarStyle::font(titleSize, QFont::Medium));
    painter.setPen(MenuBarStyle::primary(this));
    painter.drawText(QRect(titleLeft, 0, titleWidth, header.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(selectionButtonTitle(), Qt::ElideRight, titleWidth));

    const QRectF chevron = chevronRect();
    MenuBarStyle::paintSymbol(painter,
                              QRectF(chevron.center() - QPointF(chevronSize / 2.0, chevronSize / 2.0),
                                     QSizeF(chevronSize, chevronSize)),
                              QStringLiteral("chevron.right"), MenuBarStyle::secondary(this), chevronAngle());
}

ContentSelectionButton::Part ContentSelectionButton::partAt(QPoint position) const
{
    // Chevron is tested first; the two rectangles do not overlap, since the main part ends just
    // left of the chevron.
    if (chevronRect().contains(position))
        return Part::chevron;
    if (mainPartRect().contains(position))
        return Part::main;
    return Part::none;
}

void ContentSelectionButton::setHovered(Part part)
{
    const bool main = part == Part::main;
    const bool chevron = part == Part::chevron;
    if (main == m_mainHovered && chevron == m_chevronHovered)
        return;
    m_mainHovered = main;
    m_chevronHovered = chevron;
    m_header->update();
}

bool ContentSelectionButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_header)
        return QWidget::eventFilter(watched, event);
    // A filter sees events that a disabled widget would ignore; so must it, but for the
    // leave, and the disabling itself, which end the hover.
    const QEvent::Type type = event->type();
    // Losing the enabled state clears the hover, so a disabled header is not left highlighted.
    if (type == QEvent::EnabledChange && !m_header->isEnabled())
        setHovered(Part::none);
    if (!m_header->isEnabled() && type != QEvent::Paint && type != QEvent::Leave)
        return QWidget::eventFilter(watched, event);
    switch (type) {
    case QEvent::Paint:
        paintHeader();
        return true;
    case QEvent::FocusIn:
    // Focus changes only repaint for the focus ring; returning false lets the header process them
    // as well.
    case QEvent::FocusOut:
        m_header->update();
        return false;
    case QEvent::KeyPress: {
        // Space or Return carries out the mode, Down opens and closes the list of modes.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            performSelectionAction();
            return true;
        }
        if (key == Qt::Key_Down) {
            setDropdownExpanded(!isDropdownExpanded());
            return true;
        }
        return false;
    }
    case QEvent::MouseMove:
        setHovered(partAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        return true;
    case QEvent::Leave:
        setHovered(Part::none);
        return false;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press records a part; any other button records none, so its release does
        // nothing.
        m_pressed = mouse->button() == Qt::LeftButton ? partAt(mouse->position().toPoint()) : Part::none;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The press is cleared on every release, so a stale press cannot trigger a later click.
        const Part pressed = std::exchange(m_pressed, Part::none);
        // A click counts only when released over the same part it was pressed on; e.g. pressing
        // the title and releasing on the chevron does nothing.
        if (mouse->button() != Qt::LeftButton || pressed == Part::none || partAt(mouse->position().toPoint()) != pressed)
            return true;
        if (pressed == Part::main)
            performSelectionAction();
        else
            setDropdownExpanded(!isDropdownExpanded());
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace ravelt
