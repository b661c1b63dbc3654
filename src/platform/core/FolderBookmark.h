#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ravelt {

// A lasting reference to a folder the user chose: its absolute path and its identity (device
// and inode), as a small JSON document whose bytes the settings keep.
//
// Resolving finds the folder at the recorded path. When a folder is there but it is not the
// one recorded (it was replaced, recreated, or its file system is mounted under another
// device number), the bookmark resolves to that path and reports itself stale, so that the
// caller renews it. When no folder is there any more, resolving fails. Folders are not
// followed to a new path: a moved folder counts as gone.
//
// Access to a folder starts only when it exists and this process may write into it; there is
// no sandbox to open, so stopping access releases nothing but keeps callers symmetric with
// platforms that have one.
class FolderBookmark {
public:
    struct Resolved {
        QString path;
        bool isStale = false;
    };

    // Nothing when the path is not an existing folder.
    static std::optional<QByteArray> create(const QString& folderPath);
    // Nothing when the data is no bookmark or its folder is gone.
    static std::optional<Resolved> resolve(const QByteArray& bookmark);
    // The path the bookmark was made for, whether or not a folder is there now; nothing when
    // the data is no bookmark.
    static std::optional<QString> recordedPath(const QByteArray& bookmark);

    static bool startAccessing(const QString& folderPath);
    static void stopAccessing(const QString& folderPath);
};

} // namespace ravelt
