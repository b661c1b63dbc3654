#pragma once

#include "menubar/RowButton.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

namespace ravelt {

// A row of the tray panel: a symbol in a grey circle, a title, and a highlight in the accent
// colour under the pointer. A disabled row is greyed, keeps following the pointer without
// showing it, and ignores clicks.
class MenuBarActionButton : public RowButton {
    Q_OBJECT
public:
    MenuBarActionButton(QString title, std::optional<QString> systemImage, QColor accentColor, bool isDisabled,
                        std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isRowDisabled() const { return m_rowDisabled; }
    void setRowDisabled(bool disabled);
    // The colours the row draws its symbol and its title in, as it is now.
    QColor symbolColor() const;
    QColor titleColor() const;

protected:
    QSize contentSizeHint() const override;
    void paintContent(QPainter& painter, const QRect& contentRect) override;
    bool highlightAllowed() const override { return !m_rowDisabled; }
    QColor highlightColor() const override { return m_accentColor; }
    bool hitButton(const QPoint& position) const override;

private:
    QString m_title;
    std::optional<QString> m_systemImage;
    QColor m_accentColor;
    bool m_rowDisabled;
};

} // namespace ravelt
