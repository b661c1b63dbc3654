#include "menubar/MenuBarExtra.h"

#include "control/RecorderViewModel.h"
#include "control/RecordingOverlayCoordinator.h"
#include "menubar/MenuBarLabel.h"
#include "menubar/MenuBarPanel.h"
#include "platform/core/Screen.h"
#include "platform/desktop/DockWindows.h"
#include "platform/desktop/TrayItem.h"

namespace ravelt {

MenuBarExtra::MenuBarExtra(RecorderViewModel& viewModel, std::shared_ptr<Workspace> workspace,
                           MenuBarView::Actions actions, QObject* parent)
    : QObject(parent)
    , m_trayItem(std::make_unique<TrayItem>())
    , m_label(std::make_unique<MenuBarLabel>(viewModel, *m_trayItem))
    , m_panel(std::make_unique<MenuBarPanel>(viewModel, std::move(workspace), std::move(actions)))
{
    connect(m_trayItem.get(), &TrayItem::activated, this, [this] { m_panel->toggle(m_trayItem->geometry()); });
    // The panel and the recording overlay both open under the item; neither covers the other.
    // The overlay that comes once content is chosen takes over from the panel, and a panel
    // opened while the overlay is up pushes it aside.
    RecordingOverlayCoordinator& overlay = viewModel.recordingOverlay();
    connect(&overlay, &RecordingOverlayCoordinator::shown, m_panel.get(), &QWidget::hide);
    connect(m_panel.get(), &MenuBarPanel::opened, &overlay,
            [this, &overlay] { overlay.keepClearOf(m_panel->frameGeometry()); });
    connect(m_panel.get(), &MenuBarPanel::opened, &viewModel, &RecorderViewModel::prepareToStart);
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::openPanel()
{
    m_panel->showUnder(m_trayItem->geometry());
}

std::optional<Rect> MenuBarExtra::statusItemFrame() const
{
    const std::optional<QRect> rect = m_trayItem->geometry();
    if (!rect)
        return std::nullopt;
    return Screen::fromQt(QRectF(DockWindows::read().acrossItsDock(*rect)));
}

} // namespace ravelt
