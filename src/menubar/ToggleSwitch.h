#pragma once

#include <QAbstractButton>

namespace ravelt {

// A switch-style check button, tinted blue when on. It is drawn at 0.8 of its natural size
// about its centre while keeping the natural size for layout.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    static constexpr QSize naturalSize{40, 24};
    static constexpr qreal drawingScale = 0.8;

    QSize sizeHint() const override { return naturalSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

} // namespace ravelt
