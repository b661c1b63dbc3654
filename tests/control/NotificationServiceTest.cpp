/*
 * Tests the notification service against a fake notification center and a fake workspace.
 * Construction registers two categories and asks once for authorisation. Each send posts its
 * request from a task after the call returns, and a response to a delivered request opens a folder
 * or nothing. Every test builds the service through makeService, which also drains posted work, so
 * the registration and the authorisation answer are in the fake and the log before anything is
 * asserted. Sent requests arrive later, so tests wait on the fake's added list before reading it.
 */
#include "control/NotificationService.h"

#include "engine/EngineTestSupport.h"
#include "fakes/FakeNotifications.h"
#include "fakes/FakeWorkspace.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Holds both fakes as shared pointers, so a test can change their answers (authorized,
// authorizationError, addError) before or after the service exists; service stays null until
// makeService runs.
class NotificationServiceTest : public ::testing::Test, public SettingsAndLogFixture {
protected:
    NotificationService& makeService()
    {
        service = std::make_unique<NotificationService>(notifications, workspace);
        // The constructor's category registration and authorisation request finish only as posted
        // work; without this drain the categories list and the permission log line would still be
        // empty when tests read them.
        runPostedWork();
        return *service;
    }
    // Runs the posting tasks until the fake holds `count` notifications.
    void waitForAdded(qsizetype count)
    {
        // A fatal assert inside a void helper returns only from this helper, but it still fails
        // the test here, before the caller indexes into an added list that is too short.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifications->added.size() >= count; }));
    }
    // Reads only lines logged under the NotificationService category at one level, so exact-list
    // comparisons are not disturbed by other components or other levels.
    QStringList logLines(LogLevel level) const { return log->messages(QStringLiteral("NotificationService"), level); }

    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::unique_ptr<NotificationService> service;
};

// The order is asserted: the saved category with its single folder action comes first, and the
// failed category with no actions second.
TEST_F(NotificationServiceTest, RegistersTheTwoCategoriesAndAsksOnceForAuthorisation)
{
    makeService();
    ASSERT_EQ(notifications->categories.size(), 2);
    const NotificationCategory& saved = notifications->categories[0];
    EXPECT_EQ(saved.identifier, "RECORDING_SAVED");
    ASSERT_EQ(saved.actions.size(), 1);
    EXPECT_EQ(saved.actions[0].identifier, "SHOW_IN_FINDER");
    EXPECT_EQ(saved.actions[0].title, "Show in Folder");
    EXPECT_EQ(notifications->categories[1].identifier, "RECORDING_FAILED");
    EXPECT_TRUE(notifications->categories[1].actions.isEmpty());
    EXPECT_EQ(notifications->authorizationRequests, 1);
    EXPECT_EQ(logLines(LogLevel::Info), QStringList{"Notification permission granted"});
}

TEST_F(NotificationServiceTest, AuthorisationAnswersAreOnlyLogged)
{
    // The denial is set before the first service is built, so its authorisation answer is a denial
    // logged at Error level.
    notifications->authorized = false;
    makeService();
    notifications->authorizationError = Error(QStringLiteral("bus"), 1, QStringLiteral("No bus"));
    // A second service on the same fakes, built after the error is set, so its answer is the
    // error; the expected list pins the order: first service, then second.
    NotificationService second(notifications, workspace);
    runPostedWork();
    EXPECT_EQ(logLines(LogLevel::Error),
              (QStringList{"Notification permission denied", "Notification permission error: No bus"}));
}

TEST_F(NotificationServiceTest, SavedNotificationNamesTheFileAndKeepsItsFolder)
{
    NotificationService& notificationService = makeService();
    notificationService.sendRecordingSavedNotification(
        QUrl::fromLocalFile(QStringLiteral("/Users/u/Movies/ravelt/ravelt_2025-01-02-10.20.30.mov")));
    EXPECT_TRUE(notifications->added.isEmpty()); // posted from a task, after the call returned
    waitForAdded(1);

    const NotificationRequest& request = notifications->added[0];
    EXPECT_EQ(request.title, "Recording Saved");
    EXPECT_EQ(request.body, "Your recording has been saved to ravelt_2025-01-02-10.20.30.mov");
    EXPECT_EQ(request.categoryIdentifier, "RECORDING_SAVED");
    EXPECT_TRUE(request.playsDefaultSound);
    // The folder is stored as a plain path string, the parent of the saved file, and the response
    // test relies on that form to open it.
    EXPECT_EQ(request.userInfo, (QVariantMap{{"folderURL", "/Users/u/Movies/ravelt"}}));
    // The identifier has to parse as a UUID; the next test checks that two sends get different
    // ones.
    EXPECT_FALSE(QUuid::fromString(request.identifier).isNull());
    EXPECT_EQ(logLines(LogLevel::Info).last(), "Recording saved notification sent");
}

TEST_F(NotificationServiceTest, FailedNotificationCarriesTheErrorAndNoFolder)
{
    NotificationService& notificationService = makeService();
    // Two sends with different errors: each gets its own request and its own success log line;
    // only the first request's text is checked.
    notificationService.sendRecordingFailedNotification(Error(QStringLiteral("d"), 3, QStringLiteral("The disk is full")));
    notificationService.sendRecordingFailedNotification(Error(QStringLiteral("d"), 3, QStringLiteral("Again")));
    waitForAdded(2);

    const NotificationRequest& request = notifications->added[0];
    EXPECT_EQ(request.title, "Recording Failed");
    EXPECT_EQ(request.body, "Your recording could not be saved: The disk is full");
    EXPECT_EQ(request.categoryIdentifier, "RECORDING_FAILED");
    EXPECT_TRUE(request.userInfo.isEmpty());
    EXPECT_NE(request.identifier, notifications->added[1].identifier);
    EXPECT_EQ(logLines(LogLevel::Info).count("Recording failed notification sent"), 2);
}

TEST_F(NotificationServiceTest, PostingFailuresAreLoggedPerKind)
{
    NotificationService& notificationService = makeService();
    // Set after construction, so registration and authorisation are unaffected and only the two
    // sends below fail.
    notifications->addError = Error(QStringLiteral("bus"), 2, QStringLiteral("No server"));
    notificationService.sendRecordingSavedNotification(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")));
    notificationService.sendRecordingFailedNotification(Error(QStringLiteral("d"), 3, QStringLiteral("x")));
    // Failed posts leave nothing in the fake, so the test waits on the Error log lines instead;
    // each kind logs its own wording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines(LogLevel::Error).size() >= 2; }));
    EXPECT_EQ(logLines(LogLevel::Error),
              (QStringList{"Failed to send notification: No server", "Failed to send failure notification: No server"}));
}

TEST_F(NotificationServiceTest, ResponsesOpenTheFolderOnlyForTheActionOrAClickOnASavedNotification)
{
    NotificationService& notificationService = makeService();
    notificationService.sendRecordingSavedNotification(QUrl::fromLocalFile(QStringLiteral("/srv/My Räume/a.mov")));
    notificationService.sendRecordingFailedNotification(Error(QStringLiteral("d"), 3, QStringLiteral("x")));
    waitForAdded(2);
    // Copies rather than references, so the variants built below can be edited without changing
    // the requests the fake stored.
    const NotificationRequest saved = notifications->added[0];
    const NotificationRequest failed = notifications->added[1];
    NotificationRequest failedWithFolder = failed;
    failedWithFolder.userInfo.insert("folderURL", "/srv/elsewhere");
    // insert replaces the string folderURL with a QUrl value; the table expects nothing to open
    // for it, so only a string value is opened.
    NotificationRequest savedWithoutText = saved;
    savedWithoutText.userInfo.insert("folderURL", QUrl::fromLocalFile("/srv/x"));

    struct Case {
        const NotificationRequest& request;
        QString action;
        QString opened; // empty: nothing opens
    };
    // The category decides the default action: a click opens the folder only on a saved request.
    // The folder action opens any string folderURL it finds, even on a failed request; dismissing
    // opens nothing.
    const Case cases[] = {
        {saved, "SHOW_IN_FINDER", "/srv/My Räume"},
        {saved, Notifications::defaultActionIdentifier(), "/srv/My Räume"},
        {saved, "dismiss", {}},
        {failed, Notifications::defaultActionIdentifier(), {}},
        {failedWithFolder, Notifications::defaultActionIdentifier(), {}},
        {failedWithFolder, "SHOW_IN_FINDER", "/srv/elsewhere"},
        {savedWithoutText, "SHOW_IN_FINDER", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.request.categoryIdentifier + " " + c.action));
        // Cleared per case so a folder opened by an earlier case is not counted again.
        workspace->shownFolders.clear();
        notifications->respond(c.request, c.action);
        // Opening the folder happens in posted work, so it is drained before the workspace is
        // checked.
        runPostedWork();
        EXPECT_EQ(workspace->shownFolders, c.opened.isEmpty() ? QStringList() : QStringList{c.opened});
    }
}

} // namespace
