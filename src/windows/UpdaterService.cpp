/*
 * Builds the updater from the application's information dictionary at construction and starts it
 * only when the update key is not the placeholder. It mirrors the updater's can-check flag into
 * its own property. The flag is copied only after start, and the change signal fires only on a
 * real change, so a build that never starts keeps false and never emits.
 */
#include "windows/UpdaterService.h"

#include "platform/core/AppInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Updater.h"

#include <QDir>
#include <QStandardPaths>

namespace ravelt {

namespace {

// Unconfigured only when the dictionary holds the entry as a text equal to the placeholder.
bool isConfigured()
{
    const QVariantMap dictionary = AppInfo::dictionary();
    const QVariant entry = dictionary.value(AppInfo::updateFeedPublicKeyEntry());
    // For example, a missing entry gives an invalid QVariant whose type is not QString, so the
    // build counts as configured.
    return dictionary.isEmpty() || entry.typeId() != QMetaType::QString ||
           entry.toString() != AppInfo::updateFeedPublicKeyPlaceholder();
}

Updater::Configuration configuration()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // A missing key becomes an empty text, and a missing short version string becomes "1.0.0". The
    // updater's files go under "ravelt/updates" in the generic cache directory.
    return {UpdaterService::feedURL(), AppInfo::text(AppInfo::updateFeedPublicKeyEntry()).value_or(QString()),
            AppInfo::text(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("1.0.0")),
            QDir(cache).filePath(QStringLiteral("ravelt/updates"))};
}

} // namespace

UpdaterService::UpdaterService(std::shared_ptr<UpdaterUserDriver> userDriver, QObject* parent)
    : QObject(parent)
    , m_controller(std::make_unique<Updater>(configuration(), UserDefaults::standard(), std::move(userDriver)))
{
    if (!isConfigured())
        return;
    m_controller->start();
    // The signal is connected after start and the flag is then read once, so the property matches
    // the updater's state from construction onward.
    connect(m_controller.get(), &Updater::canCheckForUpdatesChanged, this, &UpdaterService::updateCanCheckForUpdates);
    updateCanCheckForUpdates();
}

UpdaterService::~UpdaterService() = default;

QUrl UpdaterService::feedURL()
{
    return QUrl(QStringLiteral("https://quillenframer.com/ravelt/appcast.xml"));
}

void UpdaterService::updateCanCheckForUpdates()
{
    setCanCheckForUpdates(m_controller->canCheckForUpdates());
}

void UpdaterService::setCanCheckForUpdates(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace ravelt
