#pragma once

#include <QWidget>

namespace ravelt {

// The thin line that opens a quick-settings section.
class SectionDivider : public QWidget {
    Q_OBJECT
public:
    explicit SectionDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ravelt
