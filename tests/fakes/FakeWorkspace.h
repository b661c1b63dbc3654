#pragma once

#include "platform/desktop/Workspace.h"

#include <QList>
#include <QStringList>

namespace ravelt {

// Records what it is asked to open.
class FakeWorkspace : public Workspace {
public:
    QCoro::Task<bool> showFolder(QString path) override;
    bool openUrl(const QUrl& url) override;
    bool openPrivacySettings(PrivacySettingsPane pane) override;

    bool opens = true; // the answer of every operation
    QStringList shownFolders;
    QList<QUrl> openedUrls;
    QList<PrivacySettingsPane> openedPanes;
};

} // namespace ravelt
