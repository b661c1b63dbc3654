#pragma once

#include <QString>
#include <optional>

namespace ravelt {

// One choice of an expandable picker. Its message shows only while it is disabled.
template <typename Value>
struct PickerOption {
    PickerOption(Value value, QString label, bool isDisabled = false,
                 std::optional<QString> disabledMessage = std::nullopt)
        : value(std::move(value))
        , label(std::move(label))
        , isDisabled(isDisabled)
        , disabledMessage(std::move(disabledMessage))
    {
    }

    Value value;
    QString label;
    bool isDisabled = false;
    std::optional<QString> disabledMessage;
};

} // namespace ravelt
