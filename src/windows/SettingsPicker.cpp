/*
 * Implements a combo box whose rows showRows rewrites in place, reusing, adding or removing items
 * to match the new list. A choice the user makes comes out as chosen with the row's tag. A
 * secondary row is marked only by a foreground colour in its item data.
 */
#include "windows/SettingsPicker.h"

#include "windows/UlvinWindowStyle.h"

#include <QSignalBlocker>
#include <QWheelEvent>

namespace ravelt {

SettingsPicker::SettingsPicker(QWidget* parent)
    : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The wheel neither takes the focus nor reaches the picker: the page scrolls.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::activated, this, [this](int index) { emit chosen(itemData(index)); });
}

void SettingsPicker::showRows(const QList<Row>& rows, const QVariant& selected)
{
    // Blocks the box's own signals, so rebuilding and selecting report nothing.
    const QSignalBlocker blocker(this);
    while (count() > rows.size())
        removeItem(count() - 1);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (i >= count())
            addItem(row.text, row.tag);
        setItemText(int(i), row.text);
        setItemData(int(i), row.tag);
        setItemData(int(i), row.secondary ? QVariant(UlvinWindowStyle::secondaryText(*this)) : QVariant(),
                    Qt::ForegroundRole);
    }
    // A tag that none of the rows carries makes findData return -1, which leaves no row selected.
    setCurrentIndex(findData(selected));
}

void SettingsPicker::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

bool SettingsPicker::isSecondary(int index) const
{
    // This holds because showRows clears ForegroundRole with an invalid QVariant for rows that are
    // not secondary.
    return itemData(index, Qt::ForegroundRole).isValid();
}

} // namespace ravelt
