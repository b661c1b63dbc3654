/*
 * Builds the standard page list for a tray utility: fixed pages around the caller's setup steps,
 * with the product name put into titles and details. The result also carries the product name and
 * subtitle.
 */
#include "windows/UlvinOnboardingConfiguration.h"

namespace ravelt {

UlvinOnboardingConfiguration UlvinOnboardingConfiguration::menuBarUtility(
    const QString& productName, const QString& subtitle, const QString& purpose, const QString& firstActionTitle,
    const QString& firstActionDetail, std::function<void()> showTrayApp, const QList<UlvinOnboardingStep>& setupSteps)
{
    QList<UlvinOnboardingStep> steps;
    // The caller's purpose text becomes the detail of the opening page. No fixed page except
    // find-it can have an action button.
    steps.append({QStringLiteral("installed"), QStringLiteral("checkmark.seal.fill"),
                  productName + QStringLiteral(" is installed"), purpose, std::nullopt, nullptr});
    UlvinOnboardingStep findIt{QStringLiteral("find-it"), QStringLiteral("menubar.arrow.up.rectangle"),
                               QStringLiteral("Find it in the tray"),
                               productName + QStringLiteral(" lives in your tray — look for its icon near the clock."),
                               std::nullopt, nullptr};
    // An empty std::function leaves the find-it page without a button, because hasAction needs
    // both a caption and an action.
    if (showTrayApp) {
        findIt.primaryActionTitle = QStringLiteral("Show Tray App");
        findIt.action = std::move(showTrayApp);
    }
    steps.append(findIt);
    steps.append({QStringLiteral("first-action"), QStringLiteral("hand.tap.fill"), firstActionTitle,
                  firstActionDetail, std::nullopt, nullptr});
    // Setup steps go after first-action and before done, in the order given. An empty list adds
    // nothing and leaves four pages.
    steps.append(setupSteps);
    // Names the tray panel's row that opens this window again.
    steps.append({QStringLiteral("done"), QStringLiteral("sparkles"), QStringLiteral("You're all set"),
                  QStringLiteral("Reopen this anytime from the tray panel (\u201CWelcome to %1\u201D).").arg(productName),
                  std::nullopt, nullptr});
    return {productName, subtitle, steps};
}

} // namespace ravelt
