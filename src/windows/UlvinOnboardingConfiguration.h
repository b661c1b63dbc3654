#pragma once

#include "windows/UlvinOnboardingStep.h"

#include <QList>
#include <QString>
#include <functional>

namespace ravelt {

// The pages of a product's welcome window.
struct UlvinOnboardingConfiguration {
    QString productName;
    QString subtitle;
    QList<UlvinOnboardingStep> steps;

    // The standard pages of a tray utility: "installed", "find-it" (with a "Show Tray App"
    // button when showTrayApp is given), "first-action", the setup steps in their order, and
    // "done".
    static UlvinOnboardingConfiguration menuBarUtility(const QString& productName, const QString& subtitle,
                                                       const QString& purpose, const QString& firstActionTitle,
                                                       const QString& firstActionDetail,
                                                       std::function<void()> showTrayApp = nullptr,
                                                       const QList<UlvinOnboardingStep>& setupSteps = {});
};

} // namespace ravelt
