#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace ravelt {

// A full-width button of the recording overlay: its label in a colour and weight of its own on
// a faint grey rounded background; pressing dims the label and darkens the background.
class OverlayButton : public QAbstractButton {
    Q_OBJECT
public:
    // symbol: the name of an icon drawn before the text in the label's colour; empty for none.
    OverlayButton(const QString& text, QColor labelColor, QFont::Weight weight, QString symbol = {},
                  QWidget* parent = nullptr);

    QColor labelColor() const { return m_labelColor; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QColor m_labelColor;
    QFont::Weight m_weight;
    QString m_symbol;
};

} // namespace ravelt
