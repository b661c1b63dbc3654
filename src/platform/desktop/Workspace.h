#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

namespace ravelt {

enum class PrivacySettingsPane : quint8 { screenRecording, microphone };

// Opening folders, addresses and settings in the user's own programs. Main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // How long a folder is waited for before it is not shown: one on a network whose server
    // has gone may never answer.
    static constexpr std::chrono::seconds folderPatience{5};

    // Shows the folder in the file manager; resolves to whether a program was asked to. A
    // folder that does not exist, or does not answer within folderPatience, is not shown; the
    // disk is asked away from the main thread, which runs on meanwhile.
    virtual QCoro::Task<bool> showFolder(QString path) = 0;
    // Opens a web or mail address in the user's program for it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Opens the desktop's settings for the pane where there are any.
    virtual bool openPrivacySettings(PrivacySettingsPane pane) = 0;
};

} // namespace ravelt
