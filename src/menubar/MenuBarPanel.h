#pragma once

#include "menubar/MenuBarView.h"

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>
#include <optional>

namespace ravelt {

// The window that drops from the tray item with the panel's content: frameless, above other
// windows and off the taskbar, placed under the item and kept there as it grows and shrinks.
// It hides when it loses activation, except to the content picker opened from it.
class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    // The view's dismiss action is the panel's hide.
    MenuBarPanel(RecorderViewModel& viewModel, std::shared_ptr<Workspace> workspace, MenuBarView::Actions actions,
                 QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    MenuBarView* view() const { return m_view; }

    // Opens under the item (global Qt coordinates), or closes the open panel. A click on the
    // item that took the activation from the panel has closed it already: that click does
    // not open it again.
    void toggle(const std::optional<QRect>& itemRect);
    void showUnder(const std::optional<QRect>& itemRect);

    // Where a panel of `size` goes: centred under the item and 4 px below it (above it when
    // the item is in the lower half of its screen), kept on the screen; without an item,
    // 16 px from the right edge at the top of the available area.
    static QPoint placement(const QRect& screenGeometry, const QRect& availableGeometry,
                            const std::optional<QRect>& itemRect, QSize size);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void hideOnDeactivation();

    MenuBarView* m_view;
    std::optional<QRect> m_itemRect;
    QElapsedTimer m_hiddenByDeactivation;
};

} // namespace ravelt
