#pragma once

#include "platform/core/Logger.h"
#include "platform/desktop/Workspace.h"

#include <QDBusConnection>

namespace ravelt {

// Folders open in the file manager through org.freedesktop.FileManager1 when one is there or
// can be started, else through xdg-open. There are no privacy settings on an X11 desktop: the
// microphone's pane is the sound settings of the desktop where a program for them is
// installed, and the screen's is nothing.
class LinuxWorkspace final : public Workspace {
public:
    explicit LinuxWorkspace(QDBusConnection connection = QDBusConnection::sessionBus());

    QCoro::Task<bool> showFolder(QString path) override;
    bool openUrl(const QUrl& url) override;
    bool openPrivacySettings(PrivacySettingsPane pane) override;

private:
    QCoro::Task<bool> showFolderInFileManager(QString uri);

    QDBusConnection m_connection;
    Logger m_logger;
};

} // namespace ravelt
