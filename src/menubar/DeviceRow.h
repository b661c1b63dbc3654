#pragma once

#include "menubar/RowButton.h"

#include <functional>

namespace ravelt {

// An icon-and-name choice (a device or a content-selection mode): a round badge with the
// symbol, the name, and a check mark when selected.
class DeviceRow : public RowButton {
    Q_OBJECT
public:
    DeviceRow(QString name, QString icon, bool isSelected, std::function<void()> onSelect, QWidget* parent = nullptr);

    void setFields(QString name, QString icon, bool isSelected, std::function<void()> onSelect);

    QString name() const { return m_name; }
    QString icon() const { return m_icon; }
    bool isSelected() const { return m_selected; }

protected:
    QSize contentSizeHint() const override;
    void paintContent(QPainter& painter, const QRect& contentRect) override;

private:
    QString m_name;
    QString m_icon;
    bool m_selected = false;
    std::function<void()> m_onSelect;
};

} // namespace ravelt
