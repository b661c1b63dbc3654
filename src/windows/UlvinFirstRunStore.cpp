/*
 * Keeps one boolean per product in the user defaults, recording that the welcome window was
 * finished or skipped. The key is built once in the constructor, so every read, write and removal
 * goes to the same entry.
 */
#include "windows/UlvinFirstRunStore.h"

#include "platform/core/UserDefaults.h"

namespace ravelt {

// For the slug "notes" the key is the prefix, then ".notes", then ".firstRunCompleted".
UlvinFirstRunStore::UlvinFirstRunStore(const QString& productSlug, UserDefaults& defaults)
    : m_key(firstRunKeyPrefix() + QLatin1Char('.') + productSlug + QStringLiteral(".firstRunCompleted"))
    , m_defaults(defaults)
{
}

QString UlvinFirstRunStore::firstRunKeyPrefix()
{
    return QStringLiteral("com.quillenframer");
}

bool UlvinFirstRunStore::hasCompleted() const
{
    return m_defaults.boolean(m_key);
}

void UlvinFirstRunStore::markCompleted()
{
    m_defaults.setBoolean(m_key, true);
}

void UlvinFirstRunStore::reset()
{
    m_defaults.removeObject(m_key);
}

} // namespace ravelt
