#pragma once

#include "menubar/Binding.h"

#include <QWidget>

namespace ravelt {

class ToggleSwitch;

// A labelled switch row. Only the switch toggles; the label merely names it. The label's
// colour follows the row's own disabled flag alone, not a disabled ancestor.
class MenuBarToggle : public QWidget {
    Q_OBJECT
public:
    MenuBarToggle(QString name, Binding<bool> isOn, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    bool isOn() const;
    bool isRowDisabled() const { return m_rowDisabled; }
    void setRowDisabled(bool disabled);
    bool isHovered() const { return m_hovered; }
    ToggleSwitch* toggleSwitch() const { return m_switch; }

    // Reads the bound value again.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_name;
    Binding<bool> m_isOn;
    bool m_rowDisabled = false;
    bool m_hovered = false;
    ToggleSwitch* m_switch;
};

} // namespace ravelt
