// The notification service with the desktop's real clients, against a notification server
// and a file manager that the test puts on the private session bus.
#include "control/NotificationService.h"

#include "engine/EngineTestSupport.h"
#include "platform/desktop/DBusNotifications.h"
#include "platform/desktop/FakeFileManager.h"
#include "platform/desktop/FakeNotificationServer.h"
#include "platform/desktop/LinuxWorkspace.h"
#include "support/EventLoopTicker.h"
#include "support/StoppableMount.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Each test gets a fresh output folder whose name holds a space and non-ASCII letters, a fake
// notification server it may remove, and a fake file manager that records every folder URI it is
// asked to show.
class NotificationServiceDesktopTest : public ::testing::Test, public SettingsAndLogFixture {
protected:
    NotificationServiceDesktopTest()
    {
        // The folder is made inside the fixture's temporary directory before any test starts, so
        // the service can resolve it when an action opens it.
        QDir(directory.path()).mkpath(QStringLiteral("My Räume Ω"));
        settings.setOutputDirectory(QUrl::fromLocalFile(customFolder));
    }

    // The notifications and the workspace share one connection, so a connection that never reached
    // a bus makes both fail. Each call replaces the earlier service.
    NotificationService& makeService(QDBusConnection connection = QDBusConnection::sessionBus())
    {
        service = std::make_unique<NotificationService>(std::make_shared<DBusNotifications>(connection),
                                                        std::make_shared<LinuxWorkspace>(connection));
        return *service;
    }
    QUrl movieURL(const QString& name) const { return QUrl::fromLocalFile(customFolder + u'/' + name); }
    // The server's id of the notification with this summary, once it was posted.
    uint waitForNotification(const QString& summary)
    {
        // Zero stands for "not posted yet", so a posted notification needs a non-zero id. If
        // several share the summary, the last one in the server's list wins. On timeout it returns
        // 0, which notification() turns into nullptr.
        uint id = 0;
        const bool posted = QTest::qWaitFor([&] {
            for (const FakeNotificationServer::Notification& notification : server->notifications())
                if (notification.summary == summary)
                    id = notification.id;
            return id != 0;
        });
        return posted ? id : 0;
    }
    // Gives nullptr for 0 or any id the server does not hold, so one ASSERT on the pointers also
    // catches a notification that never arrived.
    const FakeNotificationServer::Notification* notification(uint id) const
    {
        for (const FakeNotificationServer::Notification& notification : server->notifications())
            if (notification.id == id)
                return &notification;
        return nullptr;
    }
    // Waits for at least count shown folders, not exactly count, so a test that must rule out
    // extra ones checks the size afterwards.
    bool waitForShownFolders(qsizetype count)
    {
        return QTest::qWaitFor([&] { return fileManager.shownFolderURIs().size() >= count; });
    }
    // Counts only lines of the NotificationService category at this level, and likewise waits for
    // at least count of them.
    bool waitForLogLines(LogLevel level, qsizetype count)
    {
        return QTest::qWaitFor(
            [&] { return log->messages(QStringLiteral("NotificationService"), level).size() >= count; });
    }

    // Declared before customFolderURI, which is built from it, so this member order must be kept.
    const QString customFolder = directory.filePath(QStringLiteral("My Räume Ω"));
    // Fully encoded, so it compares equal to the URI the file manager receives over the bus.
    const QString customFolderURI = QUrl::fromLocalFile(customFolder).toString(QUrl::FullyEncoded);
    std::unique_ptr<FakeNotificationServer> server = std::make_unique<FakeNotificationServer>();
    FakeFileManager fileManager;
    std::unique_ptr<NotificationService> service;
};

TEST_F(NotificationServiceDesktopTest, SavedAndFailedNotificationsAsTheServerShowsThem)
{
    // Unless the fake owns the bus name, the notifications would go nowhere, or to another server.
    ASSERT_TRUE(server->isRegistered());
    NotificationService& notifications = makeService();
    notifications.sendRecordingSavedNotification(movieURL(QStringLiteral("ravelt_2025-01-02-10.20.30.mov")));
    notifications.sendRecordingFailedNotification(Error(QStringLiteral("d"), 1, QStringLiteral("The disk is full.")));

    const auto* saved = notification(waitForNotification(QStringLiteral("Recording Saved")));
    const auto* failed = notification(waitForNotification(QStringLiteral("Recording Failed")));
    ASSERT_TRUE(saved && failed);
    EXPECT_EQ(saved->body, "Your recording has been saved to ravelt_2025-01-02-10.20.30.mov");
    // Actions come as identifier and label pairs: "default" with an empty label makes a click on
    // the body act, next to the labelled Show in Folder button.
    EXPECT_EQ(saved->actions, (QStringList{"default", "", "SHOW_IN_FINDER", "Show in Folder"}));
    EXPECT_EQ(saved->hints.value("category"), "transfer.complete");
    EXPECT_EQ(failed->body, "Your recording could not be saved: The disk is full.");
    EXPECT_TRUE(failed->actions.isEmpty());
    EXPECT_EQ(failed->hints.value("category"), "transfer.error");
    for (const auto* shown : {saved, failed}) {
        EXPECT_EQ(shown->appName, "ravelt");
        EXPECT_TRUE(shown->hints.contains("sound-name"));
        EXPECT_FALSE(shown->hints.contains("folderURL")); // the folder never travels over the bus
    }

    // Three lines: the granted permission and one for each notification sent.
    ASSERT_TRUE(waitForLogLines(LogLevel::Info, 3));
    const QStringList lines = log->messages(QStringLiteral("NotificationService"), LogLevel::Info);
    EXPECT_TRUE(lines.contains("Notification permission granted"));
    EXPECT_TRUE(lines.contains("Recording saved notification sent"));
    EXPECT_TRUE(lines.contains("Recording failed notification sent"));
}

TEST_F(NotificationServiceDesktopTest, OnlyTheActionOrAClickOnASavedNotificationOpensItsFolder)
{
    NotificationService& notifications = makeService();
    notifications.sendRecordingSavedNotification(movieURL(QStringLiteral("first.mov")));
    const uint saved = waitForNotification(QStringLiteral("Recording Saved"));
    notifications.sendRecordingFailedNotification(Error(QStringLiteral("d"), 1, QStringLiteral("Lost.")));
    const uint failed = waitForNotification(QStringLiteral("Recording Failed"));
    ASSERT_TRUE(saved && failed);

    // The named action and the default click must both open the same folder, and each click opens
    // it again.
    server->invokeAction(saved, QStringLiteral("SHOW_IN_FINDER"));
    ASSERT_TRUE(waitForShownFolders(1));
    server->invokeAction(saved, Notifications::defaultActionIdentifier());
    ASSERT_TRUE(waitForShownFolders(2));
    EXPECT_EQ(fileManager.shownFolderURIs(), (QStringList{customFolderURI, customFolderURI}));
    // The space and the UTF-8 bytes of "ä" and "Ω" travel percent-encoded.
    EXPECT_TRUE(customFolderURI.contains("My%20R%C3%A4ume%20%CE%A9")) << qPrintable(customFolderURI);

    // None of these opens anything; the last action, which does, shows that they were handled.
    server->invokeAction(failed, Notifications::defaultActionIdentifier());
    // A signal that claims the saved id but does not come from the server.
    FakeNotificationServer::forgeActionInvoked(saved, QStringLiteral("SHOW_IN_FINDER"));
    // Ids differ and are non-zero, so their sum matches neither notification, for example 3 + 4 =
    // 7.
    server->invokeAction(saved + failed, QStringLiteral("SHOW_IN_FINDER"));
    server->invokeAction(saved, QStringLiteral("dismissed"));
    server->invokeAction(saved, QStringLiteral("SHOW_IN_FINDER"));
    // Signals arrive in order, so once the last action has opened a folder, the four before it
    // were handled. processEvents lets any late effect land before the exact count.
    ASSERT_TRUE(waitForShownFolders(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(fileManager.shownFolderURIs().size(), 3);
}

// The saved recording's folder is on a network whose server stopped answering: Show in Folder
// freezes nothing and opens nothing, and the log says why; once the server answers, it opens.
TEST_F(NotificationServiceDesktopTest, ShowInFolderFreezesNothingOnAFolderThatDoesNotAnswer)
{
    StoppableMount mount;
    ASSERT_TRUE(mount.isMounted());
    const QString chosen = mount.makeFolder("recordings");
    ASSERT_FALSE(chosen.isEmpty());
    ASSERT_TRUE(settings.setOutputDirectory(QUrl::fromLocalFile(chosen)));
    NotificationService& notifications = makeService();
    notifications.sendRecordingSavedNotification(QUrl::fromLocalFile(chosen + "/a.mov"));
    const uint saved = waitForNotification(QStringLiteral("Recording Saved"));
    ASSERT_TRUE(saved);
    const auto logged = [&] { return log->messages(QStringLiteral("Workspace"), LogLevel::Error); };
    // Counts the event loop's turns, which shows the loop kept running while the folder hung.
    EventLoopTicker loop;

    // From here on, any access to the mounted folder blocks.
    mount.stopAnswering();
    server->invokeAction(saved, QStringLiteral("SHOW_IN_FINDER"));
    EXPECT_TRUE(loop.turnsOn()) << "the action waited for the folder";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged().isEmpty(); }, 10000));
    EXPECT_EQ(logged(), QStringList{"The folder “" + chosen + "” does not answer: it is not shown"});
    EXPECT_TRUE(fileManager.shownFolderURIs().isEmpty());
    EXPECT_FALSE(mount.answeredByWatchdog());

    // Once the folder answers again, the same action opens it, so the earlier failure did not
    // disable the action.
    mount.answer();
    server->invokeAction(saved, QStringLiteral("SHOW_IN_FINDER"));
    ASSERT_TRUE(waitForShownFolders(1));
    EXPECT_EQ(QUrl(fileManager.shownFolderURIs().constFirst()).toLocalFile(), chosen);
}

TEST_F(NotificationServiceDesktopTest, WithoutANotificationServerEachFailureIsLoggedOnce)
{
    // A bus that starts a real server on demand would answer in place of the removed fake, and the
    // failures would not happen.
    if (FakeBusService::isActivatable(QStringLiteral("org.freedesktop.Notifications")))
        GTEST_SKIP() << "this machine starts a notification server on demand";
    // Destroying the fake frees the notification name on the bus.
    server.reset();
    NotificationService& notifications = makeService();
    notifications.sendRecordingSavedNotification(movieURL(QStringLiteral("a.mov")));
    notifications.sendRecordingFailedNotification(Error(QStringLiteral("d"), 1, QStringLiteral("Lost.")));

    // After sorting, "Failed to send failure…" comes before "Failed to send notification…", which
    // comes before "Notification permission denied", so the indexes below are fixed.
    ASSERT_TRUE(waitForLogLines(LogLevel::Error, 3));
    QStringList lines = log->messages(QStringLiteral("NotificationService"), LogLevel::Error);
    lines.sort();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Failed to send failure notification: ")) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].startsWith("Failed to send notification: ")) << qPrintable(lines[1]);
    // The bus error's text follows the prefix.
    EXPECT_GT(lines[1].size(), QStringLiteral("Failed to send notification: ").size());
    EXPECT_EQ(lines[2], "Notification permission denied");
}

TEST_F(NotificationServiceDesktopTest, WithoutASessionBusTheAuthorisationErrorIsLogged)
{
    // No connection was ever opened under this name, so every call on it fails with "not
    // connected".
    NotificationService& notifications = makeService(QDBusConnection(QStringLiteral("never connected")));
    notifications.sendRecordingSavedNotification(movieURL(QStringLiteral("a.mov")));

    ASSERT_TRUE(waitForLogLines(LogLevel::Error, 2));
    QStringList lines = log->messages(QStringLiteral("NotificationService"), LogLevel::Error);
    lines.sort();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Failed to send notification: ")) << qPrintable(lines[0]);
    EXPECT_EQ(lines[1], "Notification permission error: Not connected to the session bus");
}

} // namespace
