#pragma once

#include "menubar/ExpandableControl.h"

#include <QList>
#include <optional>

namespace ravelt {

class PickerOptionRow;

// The value-independent part of a single-choice picker: the header with the chosen label and
// one row per option. Choosing an enabled row hands its index to choose() and closes the list.
class ExpandablePicker : public ExpandableControl {
    Q_OBJECT
public:
    struct Row {
        QString label;
        bool isSelected = false;
        bool isDisabled = false;
        std::optional<QString> disabledMessage;
    };

    explicit ExpandablePicker(QString name, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    QList<PickerOptionRow*> optionRows() const { return m_rows; }

protected:
    // Shows the rows in order, reusing those already there.
    void showRows(const QList<Row>& rows);
    virtual void choose(qsizetype index) = 0;

private:
    QString m_name;
    QList<PickerOptionRow*> m_rows;
};

} // namespace ravelt
