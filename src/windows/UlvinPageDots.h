#pragma once

#include <QWidget>

namespace ravelt {

// One 7-point dot per page, the current one in the accent colour. Shows the position only.
class UlvinPageDots : public QWidget {
    Q_OBJECT

public:
    explicit UlvinPageDots(int count, QWidget* parent = nullptr);

    int count() const { return m_count; }
    int current() const { return m_current; }
    void setCurrent(int index);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count;
    int m_current = 0;
};

} // namespace ravelt
