/*
 * Checks UserDefaults, a key-value store kept as defaults.json in a folder. Each kind of value
 * keeps its kind across a reload, and typed readings convert between kinds. Removals, unstorable
 * types, damaged or unopenable files set aside, and the standard folder are covered too. So are
 * writes that reach the file without a flush, on quit, from several threads and at process exit.
 * Each test gets a fresh temporary folder, and tests that swap the log sink put the default back
 * before checking.
 */
#include "platform/core/CapturingLogSink.h"
#include "platform/core/StderrLogSink.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace ravelt;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    void writeFile(const QByteArray& contents) const
    {
        QFile file(path("defaults.json"));
        // An ASSERT in a void helper returns only from the helper, and the test then goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
};

TEST_F(UserDefaultsTest, EveryKindSurvivesAReloadAndKeepsItsKind)
{
    {
        // The store goes out of scope before the reload, and that is what writes the file here.
        UserDefaults defaults(dir.path());
        defaults.setBoolean("flag", true);
        defaults.setInteger("count", 2);
        defaults.setDouble("ratio", 2.0);
        defaults.setString("name", "abc");
        defaults.setData("blob", QByteArray("abc\0\xff", 5));
        defaults.setInteger("big", std::numeric_limits<qint64>::max());
    }
    UserDefaults reloaded(dir.path());
    EXPECT_EQ(reloaded.object("flag"), QVariant(true));
    // Integers come back as 64-bit integers, and 2.0 stays a double rather than becoming an
    // integer.
    EXPECT_EQ(reloaded.object("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(reloaded.object("ratio").typeId(), QMetaType::Double);
    EXPECT_EQ(reloaded.object("name").typeId(), QMetaType::QString);
    EXPECT_EQ(reloaded.object("blob").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(reloaded.data("blob"), QByteArray("abc\0\xff", 5));
    // Text and data do not read as each other.
    EXPECT_EQ(reloaded.data("name"), std::nullopt);
    EXPECT_EQ(reloaded.string("blob"), std::nullopt);
    // The largest qint64 survives exactly.
    EXPECT_EQ(reloaded.integer("big"), std::numeric_limits<qint64>::max());
}

TEST_F(UserDefaultsTest, TypedReadingsConvertBetweenKinds)
{
    struct Case {
        QVariant stored;
        qint64 integer;
        double number;
        std::optional<QString> text;
        bool boolean;
    };
    // Strings are read by their leading number: "  -12abc" is -12, "3.7" is integer 3 and double
    // 3.7, "-.5e1x" is integer 0 but double -5, and a value past the qint64 range reads as its
    // maximum. Data converts to nothing, and YES and true read as the boolean true.
    const std::vector<Case> cases{
        {QVariant(), 0, 0, std::nullopt, false},
        {QVariant("45"), 45, 45, "45", true},
        {QVariant("  -12abc"), -12, -12, "  -12abc", true},
        {QVariant("abc"), 0, 0, "abc", false},
        {QVariant("3.7"), 3, 3.7, "3.7", true},
        {QVariant("-.5e1x"), 0, -5, "-.5e1x", false},
        {QVariant("1e"), 1, 1, "1e", true},
        {QVariant("."), 0, 0, ".", false},
        {QVariant("YES"), 0, 0, "YES", true},
        {QVariant("true"), 0, 0, "true", true},
        {QVariant("no"), 0, 0, "no", false},
        {QVariant("007"), 7, 7, "007", true},
        {QVariant("99999999999999999999"), std::numeric_limits<qint64>::max(), 1e20, "99999999999999999999", true},
        {QVariant(qlonglong(45)), 45, 45, "45", true},
        {QVariant(qlonglong(0)), 0, 0, "0", false},
        {QVariant(2.5), 2, 2.5, "2.5", true},
        {QVariant(0.1), 0, 0.1, "0.1", true},
        {QVariant(true), 1, 1, "1", true},
        {QVariant(false), 0, 0, "0", false},
        {QVariant(QByteArray("45")), 0, 0, std::nullopt, false},
    };
    UserDefaults defaults(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString() + " of type "
                     + (c.stored.typeName() ? c.stored.typeName() : "none"));
        defaults.setObject("key", c.stored);
        EXPECT_EQ(defaults.integer("key"), c.integer);
        EXPECT_DOUBLE_EQ(defaults.doubleValue("key"), c.number);
        EXPECT_EQ(defaults.string("key"), c.text);
        EXPECT_EQ(defaults.boolean("key"), c.boolean);
    }
}

TEST_F(UserDefaultsTest, RemovingAKeyIsPersisted)
{
    {
        UserDefaults defaults(dir.path());
        defaults.setString("a", "x");
        defaults.setString("b", "y");
        defaults.removeObject("a");
        // Setting a null value removes the key, as removeObject does.
        defaults.setObject("b", QVariant());
    }
    UserDefaults reloaded(dir.path());
    EXPECT_FALSE(reloaded.contains("a"));
    EXPECT_FALSE(reloaded.contains("b"));
}

TEST_F(UserDefaultsTest, RefusesTypesItCannotStore)
{
    auto sink = std::make_shared<CapturingLogSink>();
    Logger::setSink(sink);
    UserDefaults defaults(dir.path());
    // A string list cannot be stored, so the key stays absent and one error is logged under the
    // UserDefaults category.
    defaults.setObject("list", QVariant(QStringList{"a"}));
    Logger::setSink(Logger::defaultSink());
    EXPECT_FALSE(defaults.contains("list"));
    EXPECT_EQ(sink->messages("UserDefaults", LogLevel::Error).size(), 1);
}

TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideAndReported)
{
    // Broken JSON, an array at the top, a text entry holding a number and data whose value cannot
    // be decoded each count as a damaged file.
    const QList<QByteArray> damaged{
        "{ not json",
        "[1, 2]",
        R"({"values": {"a": {"type": "text", "value": 3}}})",
        R"({"values": {"a": {"type": "data", "value": "%%%"}}})",
    };
    for (const QByteArray& contents : damaged) {
        SCOPED_TRACE(contents.toStdString());
        QTemporaryDir fresh;
        // Swapping in a fresh folder gives each case an empty one. The previous folder is removed
        // when fresh goes out of scope at the end of the iteration.
        dir.swap(fresh);
        writeFile(contents);
        auto sink = std::make_shared<CapturingLogSink>();
        Logger::setSink(sink);
        UserDefaults defaults(dir.path());
        Logger::setSink(Logger::defaultSink());

        EXPECT_FALSE(defaults.contains("a"));
        // The damaged file is renamed to defaults.json.corrupt- plus a suffix, with its bytes
        // unchanged. The store starts empty and still saves new values.
        const QStringList aside = QDir(dir.path()).entryList({"defaults.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(path(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), contents);
        EXPECT_EQ(sink->messages("UserDefaults", LogLevel::Error).size(), 1);

        defaults.setString("a", "new");
        defaults.flush();
        EXPECT_EQ(UserDefaults(dir.path()).string("a"), "new");
    }
}

TEST_F(UserDefaultsTest, FileThatCannotBeOpenedIsKeptAsideToo)
{
    // A folder named defaults.json cannot be opened as a file. It is set aside as a folder with
    // its content kept.
    ASSERT_TRUE(QDir().mkpath(path("defaults.json/inside")));
    auto sink = std::make_shared<CapturingLogSink>();
    Logger::setSink(sink);
    UserDefaults defaults(dir.path());
    Logger::setSink(Logger::defaultSink());
    EXPECT_EQ(sink->messages("UserDefaults", LogLevel::Error).size(), 1);
    const QStringList aside = QDir(dir.path()).entryList({"defaults.json.corrupt-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QDir(path(aside.first())).exists("inside"));
    defaults.setBoolean("a", true);
    defaults.flush();
    EXPECT_TRUE(UserDefaults(dir.path()).boolean("a"));
}

TEST_F(UserDefaultsTest, StandardFolderFollowsXdgConfigHome)
{
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    // An absolute XDG_CONFIG_HOME is used as it is. A relative one is ignored like an unset one,
    // falling back to HOME/.config.
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    EXPECT_EQ(UserDefaults::standardDirectory(), path("config/ravelt"));
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(UserDefaults::standardDirectory(), path(".config/ravelt"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::standardDirectory(), path(".config/ravelt"));
    // The saved values go back. qgetenv gives a null array for a variable that was unset, and such
    // a variable is unset again rather than left empty.
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(UserDefaultsTest, ABurstOfChangesReachesTheFileWithoutADestructionOrAFlush)
{
    UserDefaults defaults(dir.path());
    // After 201 quick writes, the file is read through a fresh store every 10 ms, up to 500 times,
    // until it shows the last value, 200.
    for (int i = 0; i <= 200; ++i)
        defaults.setInteger("n", i);
    const auto onDisk = [&] { return UserDefaults(dir.path()).integer("n"); };
    for (int wait = 0; wait < 500 && onDisk() != 200; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(onDisk(), 200);

    defaults.setString("late", "x");
    // flush writes at once, so this read needs no wait.
    defaults.flush();
    EXPECT_EQ(UserDefaults(dir.path()).string("late"), "x");
}

TEST_F(UserDefaultsTest, TheStandardStoreIsWrittenWhenTheApplicationQuits)
{
    UserDefaults& standard = UserDefaults::standard();
    standard.setString("writtenOnQuit", "yes");
    // The quit is queued, so exec leaves its event loop on the first pass.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out
    QFile file(QDir(UserDefaults::standardDirectory()).filePath("defaults.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("writtenOnQuit"));
}

TEST_F(UserDefaultsTest, WritesFromSeveralThreadsAreAllKept)
{
    {
        UserDefaults defaults(dir.path());
        std::vector<std::thread> threads;
        // Four threads write 25 distinct keys each. After the store is destroyed, the last key of
        // every thread must be in the file.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&defaults, t] {
                for (int i = 0; i < 25; ++i)
                    defaults.setInteger(QStringLiteral("t%1-%2").arg(t).arg(i), i);
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    UserDefaults reloaded(dir.path());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reloaded.integer(QStringLiteral("t%1-24").arg(t)), 24);
}

// The standard store writes what is left when the process ends, after the statics made after
// it are gone: what that write logs still reaches the log. The child overwrites freed memory, so
// that logging into a sink that is gone fails every time rather than now and then.
TEST(UserDefaultsAtExitTest, TheLastWriteStillLogs)
{
    // The threadsafe style runs the death-test block in a freshly started child, and the tunables
    // set here reach the child through its environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qputenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165");
    // In the child, std::exit runs the static destructors, so the store's last write happens
    // during exit. Its error must appear on stderr for the check to pass.
    EXPECT_EXIT(
        {
            // Under a file: the settings folder cannot be made, which the write logs.
            qputenv("XDG_CONFIG_HOME", "/dev/null/config");
            UserDefaults::standard().setBoolean(QStringLiteral("key"), true);
            Logger::setSink(std::make_shared<StderrLogSink>());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Could not create the settings folder /dev/null/config/ravelt");
    // Unset so later child processes run with the default allocator settings.
    qunsetenv("GLIBC_TUNABLES");
}

} // namespace
