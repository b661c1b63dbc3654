#pragma once

#include "engine/SettingsEnums.h"

#include <QComboBox>
#include <QList>
#include <QVariant>

namespace ravelt {

// A settings picker whose rows each carry a value as their tag. Rows the current settings
// cannot use are shown in the secondary style yet stay selectable. Only a choice the user
// makes is reported; showing the stored value never is. The mouse wheel over a closed picker
// scrolls the page it is on and chooses nothing.
class SettingsPicker : public QComboBox {
    Q_OBJECT

public:
    struct Row {
        QVariant tag;
        QString text;
        bool secondary = false;
    };

    explicit SettingsPicker(QWidget* parent = nullptr);

    // Replaces the rows' texts and styles and selects the row tagged `selected`.
    void showRows(const QList<Row>& rows, const QVariant& selected);
    bool isSecondary(int index) const;

    // One row per codec: its name, or in the secondary style "<name> (not supported for MP4)"
    // when the container cannot hold it.
    template <typename Codec>
    static QList<Row> codecRows(const QList<Codec>& supported, ContainerFormat container)
    {
        QList<Row> rows;
        for (Codec codec : allCases<Codec>()) {
            const bool allowed = supported.contains(codec);
            rows.append({int(codec),
                         allowed ? rawValue(codec)
                                 : tr("%1 (not supported for %2)").arg(rawValue(codec), rawValue(container).toUpper()),
                         !allowed});
        }
        return rows;
    }

signals:
    void chosen(const QVariant& tag);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace ravelt
