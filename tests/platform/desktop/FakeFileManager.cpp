/*
 * Takes the file manager's well-known name on construction. Every URI passed to ShowFolders is
 * kept in the order of the calls, and the startup id is ignored.
 */
#include "platform/desktop/FakeFileManager.h"

namespace ravelt {

FakeFileManager::FakeFileManager()
    : FakeBusService(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"))
{
    registerOnBus();
}

void FakeFileManager::ShowFolders(const QStringList& uris, const QString&)
{
    m_shownFolderURIs.append(uris);
}

} // namespace ravelt
