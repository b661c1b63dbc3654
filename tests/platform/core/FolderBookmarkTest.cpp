/*
 * Checks folder bookmarks. A bookmark made from a path resolves to that folder's plain absolute
 * path, while anything but an existing folder, or data that is not a valid record, gives nothing.
 */
#include "platform/core/FolderBookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

TEST(FolderBookmarkTest, ResolvesToTheFolderItWasMadeOf)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("a/b");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The path a/b/../b/, with its trailing slash, must resolve to plain a/b.
    const auto bookmark = FolderBookmark::create(folder + "/../b/");
    ASSERT_TRUE(bookmark);
    const auto resolved = FolderBookmark::resolve(*bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->isStale);
    EXPECT_TRUE(FolderBookmark::startAccessing(folder));
}

TEST(FolderBookmarkTest, NothingButAnExistingFolderMakesAValidBookmark)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const QString& path : {QString(), dir.filePath("missing"), file.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(FolderBookmark::create(path), std::nullopt);
        EXPECT_FALSE(FolderBookmark::startAccessing(path));
    }
    const QString abs = dir.path();
    // Empty data, text that is not JSON, an empty object, a device that is not a number and a
    // relative path each fail to resolve.
    for (const QByteArray& data : {QByteArray(), QByteArray("not json"), QByteArray("{}"),
                                   ("{\"path\":\"" + abs.toUtf8() + "\",\"device\":\"x\",\"inode\":\"1\"}"),
                                   QByteArray(R"({"path":"relative","device":"1","inode":"1"})")}) {
        SCOPED_TRACE(data.toStdString());
        EXPECT_EQ(FolderBookmark::resolve(data), std::nullopt);
    }
}

} // namespace
