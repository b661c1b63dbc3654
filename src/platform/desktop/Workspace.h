#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace ravelt {

enum class PrivacySettingsPane : quint8 { screenRecording, microphone };

// Opening folders, addresses and settings in the user's own programs. Main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the folder in the file manager; resolves to whether a program was asked to. A
    // folder that does not exist is not shown.
    virtual QCoro::Task<bool> showFolder(QString path) = 0;
    // Opens a web or mail address in the user's program for it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Opens the desktop's settings for the pane where there are any.
    virtual bool openPrivacySettings(PrivacySettingsPane pane) = 0;
};

} // namespace ravelt
