#pragma once

#include <QWidget>

class QVBoxLayout;
class QVariantAnimation;

namespace ravelt {

// The part of a collapsible control that opens and closes: its rows, inset from the leading
// edge on a faint background, revealed from the top over 0.2 s with an ease-in-out curve.
// It is hidden, and takes no room, while collapsed.
class ExpandableBody : public QWidget {
    Q_OBJECT
public:
    explicit ExpandableBody(int leadingInset, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_layout; }
    QWidget* content() const { return m_content; }

    bool isExpanded() const { return m_expanded; }
    // Opens or closes it, animated from wherever it is now.
    void setExpanded(bool expanded);
    // 0 closed, 1 open; follows the animation.
    qreal progress() const { return m_progress; }
    QVariantAnimation* animation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void progressChanged(qreal progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setProgress(qreal progress);
    void placeContent();

    int m_leadingInset;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QVariantAnimation* m_animation;
    bool m_expanded = false;
    qreal m_progress = 0;
};

} // namespace ravelt
