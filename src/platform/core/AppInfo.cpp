/*
 * Serves the information dictionary built from compile-time values, unless a test has installed a
 * replacement, which wins until nullopt clears it. One mutex guards both reading and replacing the
 * override. The built dictionary is made once, on the first read that finds no override.
 */
#include "platform/core/AppInfo.h"

#include "AppInfoValues.h"

#include <mutex>

namespace ravelt {

namespace {

std::mutex overrideMutex;
std::optional<QVariantMap>& overridden()
{
    static std::optional<QVariantMap> dictionary;
    return dictionary;
}

QVariantMap builtDictionary()
{
    // An empty configured key is replaced by the placeholder, so the entry is always a text.
    const QString publicKey = QStringLiteral(RAVELT_UPDATE_PUBLIC_KEY);
    QVariantMap dictionary{
        {QStringLiteral("CFBundleIdentifier"), AppInfo::defaultBundleIdentifier()},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(RAVELT_APP_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(RAVELT_BUILD_NUMBER)},
        {QStringLiteral("NSHumanReadableCopyright"), QString::fromUtf8(RAVELT_COPYRIGHT)},
        {AppInfo::updateFeedPublicKeyEntry(),
         publicKey.isEmpty() ? AppInfo::updateFeedPublicKeyPlaceholder() : publicKey},
    };
    const QString gitSHA = QStringLiteral(RAVELT_GIT_SHA);
    // The revision entry is left out when the build supplied none.
    if (!gitSHA.isEmpty())
        dictionary.insert(QStringLiteral("GitSHA"), gitSHA);
    return dictionary;
}

} // namespace

QVariantMap AppInfo::dictionary()
{
    std::lock_guard guard(overrideMutex);
    // An override holding an empty map still counts, so every lookup then misses.
    if (overridden())
        return *overridden();
    static const QVariantMap built = builtDictionary();
    return built;
}

void AppInfo::overrideDictionary(std::optional<QVariantMap> dictionary)
{
    std::lock_guard guard(overrideMutex);
    overridden() = std::move(dictionary);
}

std::optional<QString> AppInfo::text(const QString& entry)
{
    const QVariant value = dictionary().value(entry);
    // A value of any other type counts as missing and is not converted.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> AppInfo::bundleIdentifier()
{
    const std::optional<QString> identifier = text(QStringLiteral("CFBundleIdentifier"));
    // An empty identifier counts as absent too.
    if (!identifier || identifier->isEmpty())
        return std::nullopt;
    return identifier;
}

QString AppInfo::defaultBundleIdentifier()
{
    return QStringLiteral("com.quillenframer.ravelt");
}

QString AppInfo::updateFeedPublicKeyEntry()
{
    return QStringLiteral("UpdateFeedPublicKey");
}

QString AppInfo::updateFeedPublicKeyPlaceholder()
{
    return QStringLiteral("$(RAVELT_UPDATE_PUBLIC_KEY)");
}

} // namespace ravelt
