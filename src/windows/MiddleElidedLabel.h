#pragma once

#include <QWidget>

namespace ravelt {

// One line of text that, when it does not fit, keeps its start and its end and leaves out the
// middle (paths stay recognisable that way).
class MiddleElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // What fits into the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace ravelt
