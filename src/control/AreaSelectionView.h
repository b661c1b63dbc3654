#pragma once

#include "control/AreaSelectionGeometry.h"
#include "platform/core/Screen.h"

#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <variant>

namespace ravelt {

// One screen's area-selection panel: the user draws a rectangle, moves it, resizes it by its
// eight handles and confirms it (Return, keypad Enter, a double-click inside it, Confirm) or
// cancels (Escape, Cancel). The screen around the rectangle is dimmed, and its size in pixels
// is shown under it (above it, or inside it, where the screen has no room).
//
// Without a compositing manager the panel is opaque and shows a picture of the screen taken
// before it appeared (frozenScreen); with one, frozenScreen is null and the panel is truly
// translucent.
class AreaSelectionView : public QWidget {
    Q_OBJECT
public:
    AreaSelectionView(const Screen& screen, const QPixmap& frozenScreen, QWidget* parent = nullptr);

    const Screen& screen() const { return m_screen; }
    const QPixmap& frozenScreen() const { return m_frozenScreen; }
    // In the view's model coordinates (origin bottom-left).
    Rect selectionRect() const { return m_selection; }
    bool showsOverlay() const { return m_showOverlay; }
    bool isAdjusting() const { return std::holds_alternative<Adjusting>(m_state); }
    QString sizeLabelText() const;
    QPushButton* confirmButton() const { return m_confirmButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    // Back to the idle look: no selection, no dimming, no buttons.
    void reset();

signals:
    // The user confirmed a selection of at least the minimum size; globalRect is in global
    // model coordinates.
    void areaSelectionViewDidSelect(const ravelt::Screen& screen, const ravelt::Rect& globalRect);
    void areaSelectionViewDidCancel();
    void areaSelectionViewDidBeginSelection(ravelt::AreaSelectionView* view);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Drawing {
        Point origin;
    };
    struct Moving {
        Point offset;
    };
    struct Resizing {
        AreaSelectionGeometry::ResizeHandle handle;
    };
    struct Idle {};
    struct Adjusting {};
    using InteractionState = std::variant<Drawing, Moving, Resizing, Idle, Adjusting>;

    void mouseDown(Point p, bool doubleClick);
    void confirmSelection();
    void startDrawing(Point p);
    void showButtons();
    void hideButtons();
    // Where Confirm and Cancel stand, in model coordinates; empty while they are hidden.
    Rect buttonsRect() const;
    QPushButton* makeSelectionButton(const QString& title, const QColor& colour);
    void updateCursor(Point p);
    void drawHandles(QPainter& painter) const;
    void drawSizeLabel(QPainter& painter) const;
    Size bounds() const;
    // The one conversion between the view's model coordinates and Qt's widget coordinates.
    Point toModel(const QPointF& qtPoint) const;
    QRectF toQt(const Rect& rect) const;
    // Where a mouse event happened, in model coordinates, to the pixel where that can be known.
    Point positionOf(const QMouseEvent* event) const;

    Screen m_screen;
    QPixmap m_frozenScreen;
    Rect m_selection;
    InteractionState m_state = Idle{};
    bool m_showOverlay = false;
    QPointer<QPushButton> m_confirmButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QWidget> m_buttonContainer;
};

} // namespace ravelt
