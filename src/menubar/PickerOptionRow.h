#pragma once

#include "menubar/RowButton.h"

#include <functional>
#include <optional>

namespace ravelt {

// One choice in an expanded picker: its label, a check mark when selected, and, when it
// cannot be chosen, its label greyed with the reason under it. A disabled row ignores clicks.
class PickerOptionRow : public RowButton {
    Q_OBJECT
public:
    PickerOptionRow(QString label, bool isSelected, bool isDisabled, std::optional<QString> disabledMessage,
                    std::function<void()> onSelect, QWidget* parent = nullptr);

    void setFields(QString label, bool isSelected, bool isDisabled, std::optional<QString> disabledMessage,
                   std::function<void()> onSelect);

    QString label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    bool isRowDisabled() const { return m_rowDisabled; }
    // The message as shown: only a disabled row shows one.
    std::optional<QString> shownMessage() const;

protected:
    QSize contentSizeHint() const override;
    void paintContent(QPainter& painter, const QRect& contentRect) override;
    bool highlightAllowed() const override { return !m_rowDisabled && isEnabled(); }

private:
    QString m_label;
    bool m_selected = false;
    bool m_rowDisabled = false;
    std::optional<QString> m_disabledMessage;
    std::function<void()> m_onSelect;
};

} // namespace ravelt
