/*
 * Builds the access configuration and the application's single instance of it. When no website URL
 * is given, one is formed from the maker's site root followed by the product slug.
 * appAccessConfiguration makes its instance once, on the first call, as a function-local static.
 */
#include "windows/UlvinAccessConfiguration.h"

namespace ravelt {

UlvinAccessConfiguration::UlvinAccessConfiguration(QString productName, QString productSlug,
                                                   UlvinOnboardingConfiguration onboarding, QString aboutTagline,
                                                   std::optional<QUrl> websiteURL)
    : productName(std::move(productName))
    , productSlug(std::move(productSlug))
    , onboarding(std::move(onboarding))
    , aboutTagline(std::move(aboutTagline))
    , websiteURL(websiteURL ? *websiteURL : QUrl(makerWebsiteRoot() + this->productSlug, QUrl::StrictMode))
{
    // Q_ASSERT is compiled out in release builds, so an invalid URL goes unnoticed there.
    Q_ASSERT(this->websiteURL.isValid());
}

QString UlvinAccessConfiguration::makerWebsiteRoot()
{
    return QStringLiteral("https://quillenframer.com/");
}

const UlvinAccessConfiguration& appAccessConfiguration()
{
    static const UlvinAccessConfiguration configuration(
        QStringLiteral("ravelt"), QStringLiteral("ravelt"),
        UlvinOnboardingConfiguration::menuBarUtility(
            QStringLiteral("ravelt"), QStringLiteral("Record your screen from the tray"),
            QStringLiteral("Record your screen with a clean, simple tray recorder."),
            QStringLiteral("Start your first recording"),
            QStringLiteral("Open ravelt in the tray and start a recording.")),
        QStringLiteral("A clean screen recorder for your desktop. You pay once. You own it."));
    return configuration;
}

} // namespace ravelt
