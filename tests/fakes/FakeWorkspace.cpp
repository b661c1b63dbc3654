/*
 * Each operation appends its argument to the matching list and answers with `opens`, so a test can
 * see every request and choose success or failure.
 */
#include "FakeWorkspace.h"

namespace ravelt {

QCoro::Task<bool> FakeWorkspace::showFolder(QString path)
{
    shownFolders.append(path);
    co_return opens;
}

bool FakeWorkspace::openUrl(const QUrl& url)
{
    openedUrls.append(url);
    return opens;
}

bool FakeWorkspace::openPrivacySettings(PrivacySettingsPane pane)
{
    openedPanes.append(pane);
    return opens;
}

} // namespace ravelt
