/*
 * Checks when the updater service lets its updater run, based on the update-feed public key entry
 * in the app info dictionary. Each service gets a user driver that shows nothing and only records
 * error messages. TearDown clears the dictionary override and the stored automatic-check setting.
 * Only the placeholder key blocks the updater; a missing key, a non-text key or any other text
 * still starts it. A check with an unusable key ends in one error, while the service's can-check
 * flag goes false and back to true.
 */
#include "platform/core/AppInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Updater.h"
#include "platform/desktop/UpdaterUserDriver.h"
#include "windows/UpdaterService.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

// Declines every update found and records errors, so tests can count and read them.
class SilentUserDriver : public UpdaterUserDriver {
public:
    void showUpToDate(const QString&) override {}
    QCoro::Task<bool> showUpdateFound(AppcastItem, QString) override { co_return false; }
    void showDownloaded(const AppcastItem&, const QString&) override {}
    void showError(const QString& message) override { errors.append(message); }
    QStringList errors;
};

class UpdaterServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<SilentUserDriver> user = std::make_shared<SilentUserDriver>();

    void TearDown() override
    {
        AppInfo::overrideDictionary(std::nullopt);
        // The automatic-check setting is written to the shared standard defaults rather than a
        // temporary folder, so it is removed here.
        UserDefaults::standard().removeObject(Updater::automaticChecksKey());
    }
    // A dictionary with a version and the given value under the public key entry.
    static QVariantMap dictionaryWithKey(const QVariant& key)
    {
        return {{"CFBundleShortVersionString", "1.0"}, {AppInfo::updateFeedPublicKeyEntry(), key}};
    }
};

TEST_F(UpdaterServiceTest, PlaceholderKeyNeverStartsTheUpdater)
{
    AppInfo::overrideDictionary(dictionaryWithKey(AppInfo::updateFeedPublicKeyPlaceholder()));
    UpdaterService service(user);
    EXPECT_FALSE(service.canCheckForUpdates());
    EXPECT_FALSE(service.controller().isStarted());
    // A check asked of an unstarted controller does nothing, so no error reaches the driver.
    service.controller().checkForUpdates();
    // Lets any queued work run before the assertions.
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.canCheckForUpdates());
    EXPECT_TRUE(user->errors.isEmpty()); // no check ran at all

    // The automatic-check switch still reads and writes the updater's stored setting.
    service.controller().setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(UserDefaults::standard().boolean(Updater::automaticChecksKey()));
    EXPECT_FALSE(service.canCheckForUpdates());
}

TEST_F(UpdaterServiceTest, EveryOtherBuildStartsTheUpdater)
{
    // No keys, a version only, a number key and other text: none of these is the placeholder.
    const QList<QVariantMap> dictionaries{
        QVariantMap{},
        QVariantMap{{"CFBundleShortVersionString", "1.0"}},
        dictionaryWithKey(42),
        dictionaryWithKey(QStringLiteral("some other text")),
    };
    for (qsizetype i = 0; i < dictionaries.size(); ++i) {
        AppInfo::overrideDictionary(dictionaries[i]);
        UpdaterService service(user);
        // The index is streamed so that a failure names the dictionary.
        EXPECT_TRUE(service.canCheckForUpdates()) << i;
        EXPECT_TRUE(service.controller().isStarted()) << i;
    }
}

TEST_F(UpdaterServiceTest, FollowsTheUpdaterWhileAKeylessCheckRefusesEverything)
{
    AppInfo::overrideDictionary(dictionaryWithKey(42));
    UpdaterService service(user);
    // Both spies are attached before the check, so they catch every change it causes.
    QSignalSpy changes(&service, &UpdaterService::canCheckForUpdatesChanged);
    QSignalSpy finished(&service.controller(), &Updater::checkFinished);
    service.controller().checkForUpdates();
    ASSERT_TRUE(finished.wait(5000));
    // The flag goes false when the check starts and true again when it finishes.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).first().toBool(), false);
    EXPECT_EQ(changes.at(1).first().toBool(), true);
    EXPECT_TRUE(service.canCheckForUpdates());
    ASSERT_EQ(user->errors.size(), 1);
    // The single error is about the key.
    EXPECT_TRUE(user->errors.first().contains("key"));
}

} // namespace
} // namespace ravelt
