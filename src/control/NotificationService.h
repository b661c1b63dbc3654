#pragma once

#include "platform/core/Logger.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <memory>

namespace ravelt {

class Error;
class Notifications;
class Workspace;
struct NotificationResponse;

// Tells the user that a recording was saved or could not be saved, and opens the folder of a
// saved recording when the user clicks the notification or its "Show in Folder" button.
//
// Bound to the main thread.
class NotificationService : public QObject {
    Q_OBJECT
public:
    static const QString showInFolderActionIdentifier;
    static const QString recordingSavedCategoryIdentifier;
    static const QString recordingFailedCategoryIdentifier;
    static const QString folderURLKey;

    NotificationService(std::shared_ptr<Notifications> notifications, std::shared_ptr<Workspace> workspace,
                        QObject* parent = nullptr);
    ~NotificationService() override;

    // Both return at once; the notification is posted from a task on the main thread.
    void sendRecordingSavedNotification(const QUrl& movieURL);
    void sendRecordingFailedNotification(const Error& error);

    // Shows the folder in the file manager, which asks the disk away from the main thread.
    QCoro::Task<> openFolder(QString path);

private:
    void registerNotificationCategories();
    QCoro::Task<> requestNotificationAuthorization();
    QCoro::Task<> handleNotificationResponse(NotificationResponse response);

    Logger m_logger;
    std::shared_ptr<Notifications> m_notifications;
    std::shared_ptr<Workspace> m_workspace;
};

} // namespace ravelt
