/*
 * Checks the application's info dictionary: the values the build puts into it, that entries which
 * are not non-empty texts read as missing, and the CMake script that writes the header holding
 * these values.
 */
#include "platform/core/AppInfo.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

class AppInfoTest : public ::testing::Test {
protected:
    // Every test ends with the built dictionary back in place, so an override never reaches later
    // tests.
    void TearDown() override { AppInfo::overrideDictionary(std::nullopt); }
};

TEST_F(AppInfoTest, BuiltDictionaryCarriesVersionBuildRevisionAndKeyPlaceholder)
{
    EXPECT_EQ(AppInfo::bundleIdentifier(), "com.quillenframer.ravelt");
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(*AppInfo::text("CFBundleShortVersionString")).hasMatch());
    EXPECT_TRUE(QRegularExpression("^\\d+$").match(*AppInfo::text("CFBundleVersion")).hasMatch());
    EXPECT_TRUE(AppInfo::text("NSHumanReadableCopyright"));
    // Until a real key is set, the update feed's key entry holds the placeholder text.
    EXPECT_EQ(AppInfo::text(AppInfo::updateFeedPublicKeyEntry()), AppInfo::updateFeedPublicKeyPlaceholder());

    // Built from this checkout, the revision names one of its commits.
    QProcess git;
    git.start("git", {"-C", RAVELT_SOURCE_DIR, "rev-parse", "--is-inside-work-tree"});
    // Outside a git work tree there is no revision to check, so the test is skipped.
    if (!git.waitForFinished() || git.exitCode() != 0)
        GTEST_SKIP() << "not built from a git checkout";
    const std::optional<QString> sha = AppInfo::text("GitSHA");
    ASSERT_TRUE(sha);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(*sha).hasMatch()) << sha->toStdString();
    // The SHA must be 12 lowercase hex digits. cat-file -e with ^{commit} then has git confirm it
    // names a commit in this checkout.
    git.start("git", {"-C", RAVELT_SOURCE_DIR, "cat-file", "-e", *sha + "^{commit}"});
    EXPECT_TRUE(git.waitForFinished() && git.exitCode() == 0);
}

TEST_F(AppInfoTest, EntriesThatAreNotTextsReadAsMissing)
{
    // An empty map, a number, a null value, an empty string and a string list all read as missing,
    // for the identifier and for the version.
    const std::vector<std::optional<QVariantMap>> dictionaries{
        QVariantMap{},
        QVariantMap{{"CFBundleIdentifier", 42}, {"CFBundleVersion", QVariant()}},
        QVariantMap{{"CFBundleIdentifier", ""}, {"CFBundleVersion", QStringList{"1"}}},
    };
    for (const auto& dictionary : dictionaries) {
        AppInfo::overrideDictionary(dictionary);
        EXPECT_EQ(AppInfo::bundleIdentifier(), std::nullopt);
        EXPECT_EQ(AppInfo::text("CFBundleVersion"), std::nullopt);
    }
    AppInfo::overrideDictionary(QVariantMap{{"CFBundleVersion", "7"}});
    EXPECT_EQ(AppInfo::text("CFBundleVersion"), "7");
}

TEST_F(AppInfoTest, SourcesOutsideACheckoutGetNoRevisionAndBuildOne)
{
    QTemporaryDir sources;
    const QString header = sources.filePath("AppInfoValues.h");
    QProcess cmake;
    // The script runs on an empty temporary folder, which is no git checkout, with an empty build
    // number.
    cmake.start(RAVELT_CMAKE_COMMAND, {"-DSOURCE_DIR=" + sources.path(),
                                       "-DTEMPLATE=" RAVELT_SOURCE_DIR "/cmake/AppInfoValues.h.in",
                                       "-DOUTPUT=" + header, "-DAPP_VERSION=2.3.4", "-DBUILD_NUMBER=",
                                       "-DPUBLIC_KEY=ab\\\"c", "-DCOPYRIGHT=x",
                                       "-P", RAVELT_SOURCE_DIR "/cmake/GenerateAppInfo.cmake"});
    ASSERT_TRUE(cmake.waitForFinished());
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    QFile file(header);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // No checkout gives an empty SHA, and an empty build number becomes 1. The key ab\"c is
    // written as ab\\\"c, with its backslash and its quote each escaped.
    EXPECT_TRUE(text.contains("#define RAVELT_GIT_SHA \"\"\n"));
    EXPECT_TRUE(text.contains("#define RAVELT_BUILD_NUMBER \"1\"\n"));
    EXPECT_TRUE(text.contains("#define RAVELT_UPDATE_PUBLIC_KEY \"ab\\\\\\\"c\"\n")) << text.toStdString();
}

} // namespace
