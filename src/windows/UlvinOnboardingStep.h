#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace ravelt {

// One page of the welcome window. It shows its action button only with both a caption and
// an action; the action runs on the main thread.
struct UlvinOnboardingStep {
    QString id;
    QString systemImage; // the name of one of ravelt's symbol images
    QString title;
    QString detail;
    std::optional<QString> primaryActionTitle;
    std::function<void()> action;

    bool hasAction() const { return primaryActionTitle.has_value() && action != nullptr; }
};

} // namespace ravelt
