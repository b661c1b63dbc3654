#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

namespace ravelt {

// A borderless button that is a whole padded row: every pixel of it is the hit area, and
// the grey highlight sits behind it while the pointer is over it. Tab reaches it, a ring
// shows the focus, and Space or Return clicks it. Disabled, it is drawn faint and without
// the highlight. Subclasses draw their content inside contentRect() and say when the
// highlight is allowed.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QMargins padding, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The content's natural size, without the padding.
    virtual QSize contentSizeHint() const = 0;
    virtual void paintContent(QPainter& painter, const QRect& contentRect) = 0;
    virtual bool highlightAllowed() const { return true; }
    virtual QColor highlightColor() const;

    QRect contentRect() const;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QMargins m_padding;
    bool m_hovered = false;
};

} // namespace ravelt
