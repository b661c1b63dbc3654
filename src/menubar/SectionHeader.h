#pragma once

#include <QWidget>

namespace ravelt {

// The title above a group of quick settings.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(QString title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
};

} // namespace ravelt
