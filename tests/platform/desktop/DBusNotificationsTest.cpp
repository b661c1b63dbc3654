/*
 * Tests DBusNotifications against a FakeNotificationServer on the session bus. The fixture
 * captures the log, registers one category with a SHOW action and a category hint, and collects
 * every response the client reports. Each test posts requests with add() and then checks what the
 * server received: action pairs, hints, body escaping by server capability, and the icon sent
 * either as a name or as image-data. It also checks which server signals turn into responses: only
 * actions for live ids posted by this client to the current server. Without a server,
 * authorisation is refused and posting throws an Error that carries the D-Bus error name.
 */
#include "platform/desktop/DBusNotifications.h"

#include "platform/core/CapturingLogSink.h"
#include "platform/core/Error.h"
#include "platform/desktop/FakeNotificationServer.h"

#include <QDBusArgument>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// The category a request names and a response echoes back in categoryIdentifier.
const QString savedCategory = QStringLiteral("SAVED");

class DBusNotificationsTest : public ::testing::Test {
protected:
    DBusNotificationsTest()
    {
        // Set before any test body runs, and restored in the destructor, so that log checks see
        // only this test's messages.
        Logger::setSink(log);
        // The category's actions become the SHOW/"Show it" pair sent to the server, and its last
        // field becomes the "category" hint.
        notifications.setNotificationCategories(
            {{savedCategory, {{QStringLiteral("SHOW"), QStringLiteral("Show it")}}, QStringLiteral("transfer.complete")}});
        notifications.setResponseHandler([this](const NotificationResponse& response) { responses.append(response); });
    }
    ~DBusNotificationsTest() override { Logger::setSink(Logger::defaultSink()); }

    NotificationRequest savedRequest(const QString& identifier) const
    {
        // The folderURL user info stays with the client and comes back in the response; it is
        // never sent to the server as a hint.
        return {identifier, savedCategory, QStringLiteral("Saved"), QStringLiteral("Body"), true,
                {{QStringLiteral("folderURL"), QStringLiteral("/srv/videos")}}};
    }
    // Posts and returns the id the server gave the notification.
    uint post(FakeNotificationServer& server, const NotificationRequest& request)
    {
        return post(server, request, notifications);
    }
    uint post(FakeNotificationServer& server, const NotificationRequest& request, DBusNotifications& through)
    {
        // Comparing against the count before the post ensures add() produced exactly one new
        // notification, whose server-given id is the last one's.
        const qsizetype before = server.notifications().size();
        QCoro::waitFor(through.add(request));
        EXPECT_EQ(server.notifications().size(), before + 1);
        return server.notifications().constLast().id;
    }
    // The server's signals of one client arrive in order: once the last is handled, so are
    // the ones sent before it.
    void waitForResponses(qsizetype count)
    {
        // qWaitFor's default timeout of five seconds applies; the ASSERT only aborts this helper,
        // so callers re-check sizes themselves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return responses.size() >= count; }));
    }

    // Held by shared_ptr because Logger::setSink takes shared ownership while the test reads it.
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    DBusNotifications notifications;
    QList<NotificationResponse> responses;
};

TEST_F(DBusNotificationsTest, ActionsAndHintsReachTheServerAndResponsesComeBackWithTheKeptUserInfo)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    EXPECT_TRUE(QCoro::waitFor(notifications.requestAuthorization()));
    const uint id = post(server, savedRequest(QStringLiteral("request-1")));

    const FakeNotificationServer::Notification& shown = server.notifications().constLast();
    EXPECT_EQ(shown.appName, "ravelt");
    EXPECT_EQ(shown.summary, "Saved");
    EXPECT_EQ(shown.body, "Body");
    // Actions go out as flat id/label pairs: a default action with an empty label, then the
    // category's SHOW action.
    EXPECT_EQ(shown.actions, (QStringList{"default", "", "SHOW", "Show it"}));
    EXPECT_EQ(shown.hints.value("category"), "transfer.complete");
    EXPECT_EQ(shown.hints.value("desktop-entry"), "ravelt");
    EXPECT_TRUE(shown.hints.contains("sound-name"));
    EXPECT_FALSE(shown.hints.contains("folderURL"));
    // -1 leaves the expiry time to the server.
    EXPECT_EQ(shown.expireTimeout, -1);

    server.invokeAction(id, QStringLiteral("SHOW"));
    waitForResponses(1);
    EXPECT_EQ(responses[0].actionIdentifier, "SHOW");
    EXPECT_EQ(responses[0].requestIdentifier, "request-1");
    EXPECT_EQ(responses[0].categoryIdentifier, savedCategory);
    EXPECT_EQ(responses[0].userInfo.value("folderURL"), "/srv/videos");
}

TEST_F(DBusNotificationsTest, SignalsFromOtherClientsForUnknownOrClosedIdsAreIgnored)
{
    FakeNotificationServer server;
    const uint first = post(server, savedRequest(QStringLiteral("first")));
    const uint second = post(server, savedRequest(QStringLiteral("second")));

    // Each of the next four signals must be ignored: an action sent by someone other than the
    // server, an id never posted, and an action on an id already closed. Only the last one, for a
    // live id, may produce a response.
    FakeNotificationServer::forgeActionInvoked(first, QStringLiteral("SHOW"));
    server.invokeAction(second + 100, QStringLiteral("SHOW"));
    server.closeNotification(first, 2);
    server.invokeAction(first, QStringLiteral("SHOW"));
    server.invokeAction(second, QStringLiteral("SHOW"));
    waitForResponses(1);
    // Processes anything still queued, so a wrongly accepted signal would show up in the size
    // check.
    QCoreApplication::processEvents();

    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].requestIdentifier, "second");
}

TEST_F(DBusNotificationsTest, IdsOfAServerThatWentAwayMeanNothingToItsSuccessor)
{
    auto server = std::make_unique<FakeNotificationServer>();
    post(*server, savedRequest(QStringLiteral("old 1")));
    const uint oldId = post(*server, savedRequest(QStringLiteral("old 2")));
    // The old server leaves the bus; ids it gave out must not match the successor's notifications,
    // even if it reuses the same numbers.
    server.reset();
    FakeNotificationServer successor;
    ASSERT_TRUE(successor.isRegistered());
    const uint newId = post(successor, savedRequest(QStringLiteral("new")));

    successor.invokeAction(oldId, QStringLiteral("SHOW"));
    successor.invokeAction(newId, QStringLiteral("SHOW"));
    waitForResponses(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].requestIdentifier, "new");
}

TEST_F(DBusNotificationsTest, AServerWithoutActionsGetsTheNotificationWithoutThem)
{
    // A server listing only "body" among its capabilities, with no "actions", so the action pairs
    // are left out and a warning is logged.
    FakeNotificationServer server({QStringLiteral("body")});
    post(server, savedRequest(QStringLiteral("plain")));
    EXPECT_TRUE(server.notifications().constLast().actions.isEmpty());
    EXPECT_TRUE(log->contains("The notification server shows no actions; \"Saved\" is posted without them"));
}

TEST_F(DBusNotificationsTest, ABodyIsEscapedForAServerThatReadsMarkupInIt)
{
    struct Case {
        QStringList capabilities;
        QString shownBody;
    };
    const QString body = QStringLiteral("Your recording could not be saved: no space in /media/Tom & Jerry <2>");
    // With body-markup, & and < > are escaped to entities; with only "body" the text goes out
    // unchanged.
    const Case cases[] = {
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("Your recording could not be saved: no space in /media/Tom &amp; Jerry &lt;2&gt;")},
        {{QStringLiteral("body")}, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities.join(u' ').toStdString());
        FakeNotificationServer server(c.capabilities);
        ASSERT_TRUE(server.isRegistered());
        NotificationRequest request{QStringLiteral("failed"), QStringLiteral("FAILED"), QStringLiteral("Recording Failed"),
                                    body, true, {}};
        post(server, request);
        EXPECT_EQ(server.notifications().constLast().body.toStdString(), c.shownBody.toStdString());
    }
}

TEST_F(DBusNotificationsTest, WithoutAServerNothingIsAuthorisedAndPostingFails)
{
    // Skipped where the bus would start a real server on demand, since posting would then succeed.
    if (FakeBusService::isActivatable(QStringLiteral("org.freedesktop.Notifications")))
        GTEST_SKIP() << "this machine starts a notification server on demand";
    EXPECT_FALSE(QCoro::waitFor(notifications.requestAuthorization()));
    // Caught inside the awaited task: QCoro::waitFor never returns from a task that throws.
    const std::optional<Error> failure = QCoro::waitFor([&]() -> QCoro::Task<std::optional<Error>> {
        try {
            co_await notifications.add(savedRequest(QStringLiteral("lost")));
        } catch (const Error& error) {
            co_return error;
        }
        co_return std::nullopt;
    }());
    ASSERT_TRUE(failure);
    // The error's domain is the D-Bus error name the failed call returned.
    EXPECT_EQ(failure->domain(), "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_FALSE(failure->localizedDescription().isEmpty());
}

} // namespace

// Run from its build folder, ravelt's icon name is in no icon theme: the server gets the
// picture itself. Installed, the name is enough.
TEST_F(DBusNotificationsTest, TheIconTravelsAsAPictureWhereNoThemeHasItsName)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    QPixmap red(64, 64);
    red.fill(QColor(230, 20, 40));
    // A plain 64×64 red window icon, so the sent picture can be checked by colour.
    QGuiApplication::setWindowIcon(QIcon(red));
    QTemporaryDir data;
    // Pointing both XDG data variables at an empty temporary folder leaves no icon theme that
    // knows the name.
    qputenv("XDG_DATA_HOME", data.filePath("home").toUtf8());
    qputenv("XDG_DATA_DIRS", data.path().toUtf8());

    post(server, savedRequest(QStringLiteral("request-1")));
    const FakeNotificationServer::Notification& fromBuild = server.notifications().constLast();
    EXPECT_TRUE(fromBuild.appIcon.isEmpty()) << qPrintable(fromBuild.appIcon);
    ASSERT_TRUE(fromBuild.hints.contains("image-data"));
    int width = 0, height = 0, bytesPerRow = 0, bitsPerSample = 0, channels = 0;
    bool hasAlpha = false;
    QByteArray pixels;
    const QDBusArgument image = fromBuild.hints.value("image-data").value<QDBusArgument>();
    // The notification image structure: width, height, bytes per row, alpha flag, bits per sample,
    // channels, then the pixel bytes.
    EXPECT_EQ(image.currentSignature(), "(iiibiiay)");
    image.beginStructure();
    image >> width >> height >> bytesPerRow >> hasAlpha >> bitsPerSample >> channels >> pixels;
    image.endStructure();
    EXPECT_GT(width, 0);
    EXPECT_EQ(height, width);
    EXPECT_EQ(bitsPerSample, 8);
    EXPECT_EQ(channels, 4);
    EXPECT_TRUE(hasAlpha);
    ASSERT_GE(bytesPerRow, width * 4);
    ASSERT_EQ(pixels.size(), qsizetype(bytesPerRow) * height);
    // The centre pixel's offset: for a 64-pixel-wide image with 256 bytes per row, 32 × 256 + 32 ×
    // 4 = 8320; its bytes are read as red, green, blue, alpha.
    const auto* middle = reinterpret_cast<const uchar*>(pixels.constData()) + (height / 2) * bytesPerRow + (width / 2) * 4;
    EXPECT_EQ(QColor(middle[0], middle[1], middle[2], middle[3]), QColor(230, 20, 40));

    // An empty ravelt.svg under hicolor/scalable/apps is enough for the name to resolve in a
    // theme.
    ASSERT_TRUE(QDir().mkpath(data.filePath("icons/hicolor/scalable/apps")));
    QFile installed(data.filePath("icons/hicolor/scalable/apps/ravelt.svg"));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.close();
    // The folders are read once a run: the installed one is a new run.
    DBusNotifications installedRun;
    post(server, savedRequest(QStringLiteral("request-2")), installedRun);
    const FakeNotificationServer::Notification& fromInstallation = server.notifications().constLast();
    EXPECT_EQ(fromInstallation.appIcon, "ravelt");
    EXPECT_FALSE(fromInstallation.hints.contains("image-data"));
    // Restores the global icon and environment so later tests do not inherit them.
    QGuiApplication::setWindowIcon(QIcon());
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
}
