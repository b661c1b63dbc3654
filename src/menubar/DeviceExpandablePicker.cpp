/*
 * This keeps the picker's rows in step with the choices and the bound id. refresh sets the
 * header's value text and then reuses, updates, adds or deletes DeviceRows so that row i always
 * shows entry i, with "System Default" at index 0. Picking a row writes the binding, refreshes the
 * rows and collapses the picker.
 */
#include "menubar/DeviceExpandablePicker.h"

#include "menubar/DeviceRow.h"
#include "menubar/ExpandableHeader.h"

#include <QVBoxLayout>

namespace ravelt {

namespace {
QString systemDefaultName()
{
    return QStringLiteral("System Default");
}
} // namespace

DeviceExpandablePicker::DeviceExpandablePicker(QString title, QString defaultIcon,
                                               Binding<std::optional<QString>> selectedID, QWidget* parent)
    : ExpandableControl(std::move(title), parent)
    , m_defaultIcon(std::move(defaultIcon))
    , m_selectedID(std::move(selectedID))
{
    refresh();
}

QString DeviceExpandablePicker::selectedDeviceName() const
{
    // The first choice with a matching id supplies the name; a missing or unmatched id falls
    // through to the default name.
    if (const auto id = m_selectedID.get()) {
        for (const Choice& choice : m_choices) {
            if (choice.id == *id)
                return choice.name;
        }
    }
    return systemDefaultName();
}

void DeviceExpandablePicker::setChoices(QList<Choice> choices)
{
    m_choices = std::move(choices);
    refresh();
}

void DeviceExpandablePicker::refresh()
{
    const std::optional<QString> selected = m_selectedID.get();
    header()->setValueText(selectedDeviceName());

    struct Shown {
        QString name;
        QString icon;
        bool isSelected;
        std::optional<QString> id;
    };
    // The default row shows as chosen only when the bound id is none.
    QList<Shown> shown{{systemDefaultName(), m_defaultIcon, !selected.has_value(), std::nullopt}};
    for (const Choice& choice : m_choices)
        shown.append({choice.name, choice.icon, selected && *selected == choice.id, choice.id});

    // Surplus rows are removed from the end: with 4 rows and 3 entries, the last row is deleted.
    while (m_rows.size() > shown.size())
        delete m_rows.takeLast();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // The id is captured by value, so each callback keeps the id of the entry shown when it
        // was made.
        auto onSelect = [this, id = shown[i].id] { choose(id); };
        if (i < m_rows.size()) {
            m_rows[i]->setFields(shown[i].name, shown[i].icon, shown[i].isSelected, onSelect);
        } else {
            auto* row = new DeviceRow(shown[i].name, shown[i].icon, shown[i].isSelected, onSelect);
            contentLayout()->addWidget(row);
            m_rows.append(row);
        }
    }
}

void DeviceExpandablePicker::choose(std::optional<QString> id)
{
    m_selectedID.set(id);
    refresh();
    // The picker collapses after the refresh, so the new check mark is already drawn while the
    // rows close.
    setExpanded(false);
}

} // namespace ravelt
