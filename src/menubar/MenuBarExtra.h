#pragma once

#include "control/StatusItemLocator.h"
#include "menubar/MenuBarView.h"

#include <QObject>
#include <memory>

namespace ravelt {

class MenuBarLabel;
class MenuBarPanel;
class TrayItem;

// ravelt's presence in the tray: the item with its label, and the panel that a click on the
// item opens or closes. It tells the windows that open under the item where the item is.
class MenuBarExtra : public QObject, public StatusItemLocator {
    Q_OBJECT
public:
    MenuBarExtra(RecorderViewModel& viewModel, std::shared_ptr<Workspace> workspace, MenuBarView::Actions actions,
                 QObject* parent = nullptr);
    ~MenuBarExtra() override;

    TrayItem& trayItem() const { return *m_trayItem; }
    MenuBarPanel& panel() const { return *m_panel; }

    std::optional<Rect> statusItemFrame() const override;

    // Shows the panel under the item and brings it to the front, open or not: another launch
    // of ravelt asks for it.
    void openPanel();

private:
    std::unique_ptr<TrayItem> m_trayItem;
    std::unique_ptr<MenuBarLabel> m_label;
    std::unique_ptr<MenuBarPanel> m_panel;
};

} // namespace ravelt
