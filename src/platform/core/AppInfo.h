#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace ravelt {

// The application's information dictionary, generated at build time:
//   "CFBundleIdentifier"          the application identifier
//   "CFBundleShortVersionString"  the project version
//   "CFBundleVersion"             the build number (the git commit count unless configured)
//   "GitSHA"                      the short git revision; absent when not built from a checkout
//   "NSHumanReadableCopyright"    the copyright line
//   updateFeedPublicKeyEntry()    the update feed's public signing key, or
//                                 updateFeedPublicKeyPlaceholder() when none was configured
// Tests may replace the whole dictionary, including with none at all.
class AppInfo {
public:
    static QVariantMap dictionary();
    static void overrideDictionary(std::optional<QVariantMap> dictionary);

    // The entry when it is present and a text; readers treat anything else as missing.
    static std::optional<QString> text(const QString& entry);

    // The application identifier: also the logging subsystem and what marks ravelt's own
    // windows for exclusion from capture. Absent when the dictionary has no text for it.
    static std::optional<QString> bundleIdentifier();
    static QString defaultBundleIdentifier();

    static QString updateFeedPublicKeyEntry();
    // The unexpanded name of the build setting, standing in for a key that was not configured.
    static QString updateFeedPublicKeyPlaceholder();
};

} // namespace ravelt
