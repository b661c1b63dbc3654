#include "platform/core/AppInfo.h"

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
    return QVariantMap{
        {QStringLiteral("CFBundleIdentifier"), AppInfo::defaultBundleIdentifier()},
    };
}

} // namespace

QVariantMap AppInfo::dictionary()
{
    std::lock_guard guard(overrideMutex);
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

std::optional<QString> AppInfo::bundleIdentifier()
{
    const QVariant value = dictionary().value(QStringLiteral("CFBundleIdentifier"));
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QString AppInfo::defaultBundleIdentifier()
{
    return QStringLiteral("com.quillenframer.ravelt");
}

} // namespace ravelt
