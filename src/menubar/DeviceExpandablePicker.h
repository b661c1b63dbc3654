#pragma once

#include "menubar/Binding.h"
#include "menubar/ExpandableControl.h"

#include <QList>
#include <optional>

namespace ravelt {

class DeviceRow;

// A collapsible choice of one device, "System Default" first. The bound id is none for the
// system default. An id whose device is not listed reads "System Default" in the header, yet
// no row shows as chosen, and the id stays until the user picks a row.
class DeviceExpandablePicker : public ExpandableControl {
    Q_OBJECT
public:
    struct Choice {
        QString id;
        QString name;
        QString icon;
    };

    DeviceExpandablePicker(QString title, QString defaultIcon, Binding<std::optional<QString>> selectedID,
                           QWidget* parent = nullptr);

    QString selectedDeviceName() const;
    // "System Default" first, then one row per device.
    QList<DeviceRow*> deviceRows() const { return m_rows; }

    // Reads the bound id again.
    void refresh();

protected:
    void setChoices(QList<Choice> choices);

private:
    void choose(std::optional<QString> id);

    QString m_defaultIcon;
    Binding<std::optional<QString>> m_selectedID;
    QList<Choice> m_choices;
    QList<DeviceRow*> m_rows;
};

} // namespace ravelt
