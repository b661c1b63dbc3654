/*
 * Mirrors a list of option rows in the content layout, reusing the widgets already there: surplus
 * rows are deleted from the end, kept ones get new fields and new ones are appended.
 */
#include "menubar/ExpandablePicker.h"

#include "menubar/ExpandableHeader.h"
#include "menubar/PickerOptionRow.h"

#include <QVBoxLayout>

namespace ravelt {

ExpandablePicker::ExpandablePicker(QString name, QWidget* parent)
    : ExpandableControl(name, parent)
    , m_name(std::move(name))
{
}

void ExpandablePicker::showRows(const QList<Row>& rows)
{
    // The first selected row names the header's value; with none selected, the header text is
    // empty.
    QString selectedLabel;
    for (const Row& row : rows) {
        if (row.isSelected) {
            selectedLabel = row.label;
            break;
        }
    }
    header()->setValueText(selectedLabel);

    while (m_rows.size() > rows.size())
        delete m_rows.takeLast();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The callback keeps its row's index, so choose() gets the position and the list then
        // collapses.
        auto onSelect = [this, i] {
            choose(i);
            setExpanded(false);
        };
        if (i < m_rows.size()) {
            m_rows[i]->setFields(row.label, row.isSelected, row.isDisabled, row.disabledMessage, onSelect);
        } else {
            auto* widget = new PickerOptionRow(row.label, row.isSelected, row.isDisabled, row.disabledMessage,
                                               onSelect);
            contentLayout()->addWidget(widget);
            m_rows.append(widget);
        }
    }
}

} // namespace ravelt
