#pragma once

#include "menubar/RowButton.h"

namespace ravelt {

// The clickable header of a collapsible control: its title, optionally the chosen value in
// secondary text, and the chevron that points right when collapsed and down when expanded.
class ExpandableHeader : public RowButton {
    Q_OBJECT
public:
    explicit ExpandableHeader(QString title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString valueText() const { return m_valueText; }
    void setValueText(const QString& text);
    // Degrees clockwise from pointing right.
    qreal chevronAngle() const { return m_chevronAngle; }
    void setChevronAngle(qreal angle);

protected:
    QSize contentSizeHint() const override;
    void paintContent(QPainter& painter, const QRect& contentRect) override;

private:
    QString m_title;
    QString m_valueText;
    qreal m_chevronAngle = 0;
};

} // namespace ravelt
