#pragma once

#include "menubar/MenuBarView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace ravelt {

// The window that drops from the tray item with the panel's content: frameless, above other
// windows and off the taskbar, placed under the item and kept there as it grows and shrinks,
// never taller than its screen leaves room for (its middle scrolls then). Like a menu, it
// closes on a click anywhere outside it, on Escape and when another window takes the
// activation; while the content picker opened from it is up, it stays, below the picker and
// beside it where there is room, and leaves the pointer and keyboard to the picker.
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

    // Where a panel that would be `size` goes, and how tall it may be: centred under the item
    // and 4 px below it (above it when the item is in the lower half of its screen), within the
    // work area, and no taller than the room left there beside the item less 4 px; centred
    // beside an item that lies left or right of the work area (in an upright dock), 4 px off it;
    // without an item, 16 px from the right edge at the top of the work area.
    static QRect placement(const QRect& screenGeometry, const QRect& workArea,
                           const std::optional<QRect>& itemRect, QSize size);

    // Where a window opened from the panel whose frame is `window` goes so as to leave the
    // panel's frame `panel` uncovered: where it is when they do not meet, else moved sideways
    // by the least that puts it beside the panel, 8 px off it, within the available area.
    // Where no side has the room, it stays put (the window is stacked above the panel).
    static QRect besidePanel(const QRect& window, const QRect& panel, const QRect& availableGeometry);

    // Whether the panel holds the pointer and keyboard, to see clicks outside it.
    bool holdsInput() const { return m_holdsInput; }

signals:
    // The panel came up, placed; its geometry is final until its content changes height.
    void opened();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void fitToScreen();
    void hideOnDeactivation();
    void takeInput();
    void releaseInput();
    void stayBelow(QWidget* picker);

    MenuBarView* m_view;
    std::optional<QRect> m_itemRect;
    QPointer<QScreen> m_screen;
    // What the screen leaves free of bars and docks, in global Qt coordinates.
    QRect m_workArea;
    QElapsedTimer m_hiddenByDeactivation;
    // Another client may hold the pointer for a moment (the tray host that was clicked).
    QTimer m_inputRetry;
    int m_inputTries = 0;
    bool m_holdsInput = false;
    quint64 m_showCount = 0;
};

} // namespace ravelt
