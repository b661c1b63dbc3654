#pragma once

#include "windows/UlvinOnboardingConfiguration.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace ravelt {

// What the welcome and about windows say about a product.
struct UlvinAccessConfiguration {
    QString productName;
    QString productSlug;
    UlvinOnboardingConfiguration onboarding;
    QString aboutTagline;
    QUrl websiteURL;

    // Without a website, the maker's site followed by the slug.
    UlvinAccessConfiguration(QString productName, QString productSlug, UlvinOnboardingConfiguration onboarding,
                             QString aboutTagline, std::optional<QUrl> websiteURL = std::nullopt);

    // The maker's site, secure, ending with "/".
    static QString makerWebsiteRoot();
};

// ravelt's own configuration, built once on first use.
const UlvinAccessConfiguration& appAccessConfiguration();

} // namespace ravelt
