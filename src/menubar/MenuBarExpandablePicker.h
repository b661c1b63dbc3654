#pragma once

#include "menubar/Binding.h"
#include "menubar/ExpandablePicker.h"
#include "menubar/PickerOption.h"

namespace ravelt {

// A collapsible single-choice picker over values of one type. The header shows the label of
// the first option equal to the bound value (nothing when none matches); choosing an enabled
// option writes its value through the binding, even when it is the current one.
template <typename Value>
class MenuBarExpandablePicker : public ExpandablePicker {
public:
    MenuBarExpandablePicker(QString name, Binding<Value> selection, QList<PickerOption<Value>> options,
                            QWidget* parent = nullptr)
        : ExpandablePicker(std::move(name), parent)
        , m_selection(std::move(selection))
        , m_options(std::move(options))
    {
        refresh();
    }

    const QList<PickerOption<Value>>& options() const { return m_options; }

    void setOptions(QList<PickerOption<Value>> options)
    {
        m_options = std::move(options);
        refresh();
    }

    // Reads the bound value again.
    void refresh()
    {
        const Value current = m_selection.get();
        QList<Row> rows;
        for (const PickerOption<Value>& option : m_options)
            rows.append(Row{option.label, option.value == current, option.isDisabled, option.disabledMessage});
        showRows(rows);
    }

protected:
    void choose(qsizetype index) override
    {
        if (index < 0 || index >= m_options.size() || m_options[index].isDisabled)
            return;
        m_selection.set(m_options[index].value);
        refresh();
    }

private:
    Binding<Value> m_selection;
    QList<PickerOption<Value>> m_options;
};

} // namespace ravelt
