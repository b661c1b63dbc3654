/*
 * Posts recording-saved and recording-failed notifications through the Notifications object, and
 * turns a click on a saved-recording notification into opening its folder through Workspace. The
 * constructor installs a response handler, registers the two categories and starts an
 * authorization request on the main thread; the destructor removes the handler. Each send builds a
 * request with a fresh identifier and posts it from a main-thread task that holds its own copies
 * of the notifications object and the logger. The saved notification carries the recording's
 * folder path in userInfo under folderURLKey, and the response handler reads it back from there.
 */
#include "control/NotificationService.h"

#include "platform/core/Error.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/Notifications.h"
#include "platform/desktop/Workspace.h"

#include <QPointer>
#include <QUuid>

namespace ravelt {

const QString NotificationService::showInFolderActionIdentifier = QStringLiteral("SHOW_IN_FINDER");
const QString NotificationService::recordingSavedCategoryIdentifier = QStringLiteral("RECORDING_SAVED");
const QString NotificationService::recordingFailedCategoryIdentifier = QStringLiteral("RECORDING_FAILED");
const QString NotificationService::folderURLKey = QStringLiteral("folderURL");

namespace {

// Everything the task needs is moved into its captures, so the post completes and logs even after
// the service is gone. The two messages are string literals with static lifetime.
void post(std::shared_ptr<Notifications> notifications, NotificationRequest request, Logger logger,
          const char* sentMessage, const char* failureFormat)
{
    MainThread::startTask([notifications = std::move(notifications), request = std::move(request),
                           logger = std::move(logger), sentMessage, failureFormat]() -> QCoro::Task<> {
        try {
            co_await notifications->add(request);
            logger.info("%s", sentMessage);
        } catch (const Error& error) {
            logger.error(failureFormat, qUtf8Printable(error.localizedDescription()));
        }
    });
}

NotificationRequest makeRequest(const QString& categoryIdentifier, const QString& title, const QString& body)
{
    NotificationRequest request;
    // A new UUID per request gives each notification a distinct identifier.
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.categoryIdentifier = categoryIdentifier;
    request.title = title;
    request.body = body;
    request.playsDefaultSound = true;
    return request;
}

} // namespace

NotificationService::NotificationService(std::shared_ptr<Notifications> notifications, std::shared_ptr<Workspace> workspace,
                                         QObject* parent)
    : QObject(parent)
    , m_logger(QStringLiteral("NotificationService"))
    , m_notifications(std::move(notifications))
    , m_workspace(std::move(workspace))
{
    // The handler holds a QPointer and hops to a main-thread task, so a response that arrives
    // after the service is destroyed does nothing.
    m_notifications->setResponseHandler([self = QPointer<NotificationService>(this)](const NotificationResponse& response) {
        MainThread::startTask([self, response]() -> QCoro::Task<> {
            if (self)
                co_await self->handleNotificationResponse(response);
        });
    });
    registerNotificationCategories();
    MainThread::startTask([self = QPointer<NotificationService>(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->requestNotificationAuthorization();
    });
}

NotificationService::~NotificationService()
{
    // Cleared so that the shared notifications object keeps no handler that refers to this
    // service.
    m_notifications->setResponseHandler({});
}

void NotificationService::registerNotificationCategories()
{
    const NotificationAction showInFolder{showInFolderActionIdentifier, QStringLiteral("Show in Folder")};
    m_notifications->setNotificationCategories({
        {recordingSavedCategoryIdentifier, {showInFolder}, QStringLiteral("transfer.complete")},
        {recordingFailedCategoryIdentifier, {}, QStringLiteral("transfer.error")},
    });
}

QCoro::Task<> NotificationService::requestNotificationAuthorization()
{
    // Copies are kept in the coroutine frame, since the service may be destroyed while
    // requestAuthorization is awaited.
    const Logger logger = m_logger;
    const std::shared_ptr<Notifications> notifications = m_notifications;
    try {
        if (co_await notifications->requestAuthorization())
            logger.info("Notification permission granted");
        else
            logger.error("Notification permission denied");
    } catch (const Error& error) {
        logger.error("Notification permission error: %s", qUtf8Printable(error.localizedDescription()));
    }
}

void NotificationService::sendRecordingSavedNotification(const QUrl& movieURL)
{
    NotificationRequest request = makeRequest(recordingSavedCategoryIdentifier, QStringLiteral("Recording Saved"),
                                              QStringLiteral("Your recording has been saved to ") + movieURL.fileName());
    request.userInfo.insert(folderURLKey,
                            movieURL.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).toLocalFile());
    post(m_notifications, std::move(request), m_logger, "Recording saved notification sent",
         "Failed to send notification: %s");
}

void NotificationService::sendRecordingFailedNotification(const Error& error)
{
    post(m_notifications,
         makeRequest(recordingFailedCategoryIdentifier, QStringLiteral("Recording Failed"),
                     QStringLiteral("Your recording could not be saved: ") + error.localizedDescription()),
         m_logger, "Recording failed notification sent", "Failed to send failure notification: %s");
}

QCoro::Task<> NotificationService::handleNotificationResponse(NotificationResponse response)
{
    // The Show in Folder action opens the folder for any category; a plain click does so only on a
    // saved notification; any other action is ignored.
    if (response.actionIdentifier == showInFolderActionIdentifier) {
        // Whatever the category.
    } else if (response.actionIdentifier == Notifications::defaultActionIdentifier()) {
        if (response.categoryIdentifier != recordingSavedCategoryIdentifier)
            co_return;
    } else {
        co_return;
    }
    const QVariant folder = response.userInfo.value(folderURLKey);
    // A missing or non-string value stops here, so a notification without a folder opens nothing.
    if (folder.metaType().id() != QMetaType::QString)
        co_return;
    co_await openFolder(folder.toString());
}

QCoro::Task<> NotificationService::openFolder(QString path)
{
    // Copied so the workspace stays alive across the await even if the service does not.
    const std::shared_ptr<Workspace> workspace = m_workspace;
    co_await workspace->showFolder(path);
}

} // namespace ravelt
