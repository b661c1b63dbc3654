/*
 * Records a folder as compact JSON holding its cleaned absolute path and its device and inode
 * numbers. Resolving later checks the folder at that path against those numbers, while
 * recordedPath reads only the path. stat, which follows links, decides both whether a path is a
 * folder and what its identity is. Access needs the folder to exist and to be writable and
 * searchable by this process.
 */
#include "platform/core/FolderBookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>
#include <unistd.h>

namespace ravelt {

namespace {

struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> folderIdentity(const QString& path)
{
    struct stat info {};
    // A missing path and one that is not a directory both give nothing.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return Identity{quint64(info.st_dev), quint64(info.st_ino)};
}

// JSON numbers are doubles; identities are kept as decimal texts so no bit is lost.
QString numberText(quint64 value)
{
    return QString::number(value);
}

std::optional<quint64> parseNumber(const QJsonValue& value)
{
    bool ok = false;
    // Only a JSON string of digits parses; a JSON number reads as an empty text and fails.
    const quint64 number = value.toString().toULongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

std::optional<QByteArray> FolderBookmark::create(const QString& folderPath)
{
    if (folderPath.isEmpty())
        return std::nullopt;
    // A relative path is made absolute against the current directory, and cleaning drops "." and
    // ".." parts and trailing separators, so "a/../b/" becomes the current directory followed by
    // "/b".
    const QString path = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    const std::optional<Identity> identity = folderIdentity(path);
    if (!identity)
        return std::nullopt;
    const QJsonObject document{
        {QStringLiteral("path"), path},
        {QStringLiteral("device"), numberText(identity->device)},
        {QStringLiteral("inode"), numberText(identity->inode)},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

std::optional<FolderBookmark::Resolved> FolderBookmark::resolve(const QByteArray& bookmark)
{
    const QJsonObject document = QJsonDocument::fromJson(bookmark).object();
    const QString path = document.value(QStringLiteral("path")).toString();
    const std::optional<quint64> device = parseNumber(document.value(QStringLiteral("device")));
    const std::optional<quint64> inode = parseNumber(document.value(QStringLiteral("inode")));
    // A missing or relative path, or a number that does not parse, means the data is no bookmark.
    if (!QDir::isAbsolutePath(path) || !device || !inode)
        return std::nullopt;
    const std::optional<Identity> current = folderIdentity(path);
    if (!current)
        return std::nullopt;
    // The bookmark is stale when either the device or the inode differs from what was recorded.
    return Resolved{path, *current != Identity{*device, *inode}};
}

std::optional<QString> FolderBookmark::recordedPath(const QByteArray& bookmark)
{
    const QString path = QJsonDocument::fromJson(bookmark).object().value(QStringLiteral("path")).toString();
    return QDir::isAbsolutePath(path) ? std::optional(path) : std::nullopt;
}

bool FolderBookmark::startAccessing(const QString& folderPath)
{
    // Write permission lets entries be created inside the folder, and search permission lets them
    // be reached.
    return !folderPath.isEmpty() && folderIdentity(folderPath)
        && ::access(QFile::encodeName(folderPath).constData(), W_OK | X_OK) == 0;
}

void FolderBookmark::stopAccessing(const QString&)
{
}

} // namespace ravelt
