#pragma once

#include <QWidget>

namespace ravelt {

// The red "LIVE" capsule placed over a running live preview, at the trailing edge of a row.
class LiveBadge : public QWidget {
    Q_OBJECT
public:
    explicit LiveBadge(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont badgeFont() const;
};

} // namespace ravelt
