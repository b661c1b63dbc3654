/*
 * Checks Logger's printf-style formatting with its %{bool} and %{public} forms, the records it
 * hands its sink, and the subsystem it takes from the application's identifier.
 */
#include "platform/core/AppInfo.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/core/Logger.h"

#include <gtest/gtest.h>

using namespace ravelt;

TEST(LoggerTest, FormatsTheForms)
{
    struct Case {
        QString expected;
        QString actual;
    };
    // %{bool}d prints true or false, %{public}s prints its text unchanged, %% is a literal percent
    // sign, widths pad, and a 1000-character argument is not cut.
    const Case cases[] = {
        {"Video compression: 18 Mbps at 60 fps (Medium quality)",
         Logger::format("Video compression: %ld Mbps at %ld fps (%s quality)", 18L, 60L, "Medium")},
        {"Session started at time: 5.000000", Logger::format("Session started at time: %f", 5.0)},
        {"session started: true, frames: 0",
         Logger::format("session started: %{bool}d, frames: %ld", 1, 0L)},
        {"flag false", Logger::format("flag %{bool}d", 0)},
        {"count 4294967295", Logger::format("count %u", 4294967295u)},
        {"id abc", Logger::format("id %{public}s", "abc")},
        {"hex 0x42475241", Logger::format("hex 0x%X", 0x42475241u)},
        {"100% done", Logger::format("100%% done")},
        {"padded [  7]", Logger::format("padded [%3d]", 7)},
        {"long text " + QString(1000, 'x'), Logger::format("long text %s", QByteArray(1000, 'x').constData())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(LoggerTest, RecordsSubsystemCategoryAndLevel)
{
    auto sink = std::make_shared<CapturingLogSink>();
    // Records go to a capturing sink. The default sink is put back before any check, so a failed
    // assertion leaves logging as it was.
    Logger::setSink(sink);
    Logger("AssetWriter").info("AssetWriter started writing");
    Logger("CaptureEngine").error("Failed: %s", "boom");
    Logger("ContentFilterService").debug("excluded %ld", 3L);
    Logger::setSink(Logger::defaultSink());

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].subsystem, AppInfo::defaultBundleIdentifier());
    EXPECT_EQ(records[0].category, "AssetWriter");
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[1].level, LogLevel::Error);
    EXPECT_EQ(records[1].message, "Failed: boom");
    EXPECT_EQ(records[2].level, LogLevel::Debug);
    EXPECT_EQ(sink->messages("CaptureEngine"), QStringList{"Failed: boom"});
}

TEST(LoggerTest, SubsystemFallsBackWhenTheApplicationHasNoIdentifier)
{
    // An empty dictionary and a numeric identifier both give the fallback subsystem ravelt.
    // Clearing the override at the end restores the built identifier.
    AppInfo::overrideDictionary(QVariantMap{});
    EXPECT_EQ(Logger("AssetWriter").subsystem(), "ravelt");
    AppInfo::overrideDictionary(QVariantMap{{"CFBundleIdentifier", 42}});
    EXPECT_EQ(Logger("AssetWriter").subsystem(), "ravelt");
    AppInfo::overrideDictionary(std::nullopt);
    EXPECT_EQ(Logger("AssetWriter").subsystem(), AppInfo::defaultBundleIdentifier());
}
