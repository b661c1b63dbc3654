#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace ravelt {

// The application's information dictionary ("CFBundleIdentifier", "CFBundleShortVersionString",
// "CFBundleVersion", "GitSHA", "NSHumanReadableCopyright", the update feed's public key),
// generated at build time. Tests may replace it with a dictionary of their own.
class AppInfo {
public:
    static QVariantMap dictionary();
    static void overrideDictionary(std::optional<QVariantMap> dictionary);

    // The application identifier: also the logging subsystem and what marks ravelt's own
    // windows for exclusion from capture. Absent when the dictionary has no text for it.
    static std::optional<QString> bundleIdentifier();
    static QString defaultBundleIdentifier();
};

} // namespace ravelt
