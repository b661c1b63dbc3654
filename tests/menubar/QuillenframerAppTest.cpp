// The application object over the real view model and engine with fakes below the engine: its
// tray item against a StatusNotifierWatcher on the bus, its global shortcuts pressed through
// the X server, and its quit.
#include "control/ViewModelFixture.h"
#include "engine/ShortcutName.h"
#include "platform/desktop/FakeStatusNotifierWatcher.h"
#include "menubar/MenuBarExtra.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/QuillenframerApp.h"
#include "platform/desktop/DBusNotifications.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/FakeNotificationServer.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/TrayItem.h"
#include "platform/desktop/WindowTraits.h"

#include <QSignalSpy>

using namespace ravelt;
using State = RecorderViewModel::RecordingState;

namespace {

// Combinations the tests store for named shortcuts. press() sends the key names to match, such as
// ctrl+shift+r for controlShiftR.
const KeyCombination controlShiftR{0x0F, KeyCombination::controlModifier | KeyCombination::shiftModifier};
const KeyCombination controlShiftA{0x00, KeyCombination::controlModifier | KeyCombination::shiftModifier};
const KeyCombination controlShiftP{0x23, KeyCombination::controlModifier | KeyCombination::shiftModifier};

// Long enough for a key event that would act to have arrived.
void settle()
{
    // Checks that nothing happened have no event to poll for, so they wait a fixed time instead.
    QTest::qWait(300);
}

// Builds on the view model fixture's fakes and folder, with the shortcut defaults in their own
// file inside that folder. The app is made per test, after each test has prepared its fakes.
struct QuillenframerAppTest : test::ViewModelFixture {
    UserDefaults shortcutDefaults{folder.filePath(QStringLiteral("shortcuts"))};
    GlobalShortcuts shortcuts{shortcutDefaults};
    std::unique_ptr<QuillenframerApp> app;

    void SetUp() override
    {
        test::ViewModelFixture::SetUp();
        // The application makes its own view model over the same fakes.
        viewModel.reset();
    }
    void TearDown() override
    {
        // The app goes first, before the base fixture tears down the fakes its view model was
        // built over.
        app.reset();
        test::ViewModelFixture::TearDown();
    }

    void makeApp()
    {
        // Built over the fixture's capture fakes, so areaPresentations and the picker's
        // presentCount record what the app does.
        app = std::make_unique<QuillenframerApp>(makeEnvironment(capture.services()), shortcuts);
        useTestSettings(model());
        // Waits for the launch tasks, which register the shortcuts, before any key is pressed.
        QCoro::waitFor(app->runLaunchTasks());
    }
    RecorderViewModel& model() const { return app->viewModel(); }
    void chooseContent()
    {
        const ContentFilterRef filter = ContentFilter::display(test::testDisplay);
        capture.picker->choose(filter);
        // Choosing is asynchronous; waiting until the model reports the same filter keeps
        // startRecording from running with no content chosen.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model().selectedContentFilter() == filter; }));
    }
    void startRecording()
    {
        chooseContent();
        QCoro::waitFor(model().startRecording());
        ASSERT_EQ(model().state(), State::recording);
    }
    // Sent through the X server, so the keys arrive as real global key events.
    void press(const char* keys) { test::xdotool({"key", keys}); }
};

} // namespace

TEST_F(QuillenframerAppTest, ShortcutsActOnlyOnceACombinationIsStored)
{
    makeApp();
    // No combination is stored yet, so neither press may present the area selector or the picker.
    press("ctrl+shift+r");
    press("ctrl+shift+a");
    settle();
    EXPECT_EQ(areaPresentations, 0);
    EXPECT_EQ(capture.picker->presentCount, 0);

    shortcuts.setCombination(ShortcutName::selectArea().name, controlShiftA);
    press("ctrl+shift+a");
    EXPECT_TRUE(QTest::qWaitFor([&] { return areaPresentations == 1; }, 5000));
}

TEST_F(QuillenframerAppTest, ToggleShortcutSelectsStartsAndStopsOnReleaseOnly)
{
    makeApp();
    shortcuts.setCombination(ShortcutName::toggleRecording().name, controlShiftR);

    // Nothing chosen: the stored mode decides between the area and the picker.
    defaults.setString(QStringLiteral("contentSelectionMode"), QStringLiteral("selectArea"));
    press("ctrl+shift+r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return areaPresentations == 1; }, 5000));
    // With the stored mode removed, the same shortcut opens the content picker instead.
    defaults.removeObject(QStringLiteral("contentSelectionMode"));
    press("ctrl+shift+r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.picker->presentCount == 1; }, 5000));
    EXPECT_EQ(areaPresentations, 1);

    // Content chosen: a held combination starts once, when it comes up.
    chooseContent();
    // Holds the combination down; 1.2 s held must not start a recording.
    test::xdotool({"keydown", "ctrl+shift+r"});
    QTest::qWait(1200);
    EXPECT_EQ(model().state(), State::idle);
    // The recording is expected only after these releases, and only once.
    test::xdotool({"keyup", "r"});
    test::xdotool({"keyup", "ctrl+shift"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().state() == State::recording; }, 5000));
    settle();
    EXPECT_EQ(model().state(), State::recording) << "a second action would have stopped it";

    // Recording: it stops.
    press("ctrl+shift+r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().state() == State::idle; }, 5000));
}

TEST_F(QuillenframerAppTest, ShortcutsActWhileAnotherWindowHasFocusAndDuringARecording)
{
    makeApp();
    // The launch tasks running again register nothing twice.
    QCoro::waitFor(app->runLaunchTasks());
    shortcuts.setCombination(ShortcutName::selectArea().name, controlShiftA);
    shortcuts.setCombination(ShortcutName::selectContent().name, controlShiftP);

    test::ColourWindow other(QRect(200, 200, 200, 150), Qt::darkCyan);
    other.showAndWait();
    test::xdotool({"windowactivate", "--sync", QString::number(other.winId())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return WindowTraits::activeWindow() == other.winId(); }, 5000));

    startRecording();
    press("ctrl+shift+a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return areaPresentations >= 1; }, 5000));
    press("ctrl+shift+p");
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.picker->presentCount >= 1; }, 5000));
    // After the positive waits, settle and require counts of exactly one, so each press acted once
    // even though the launch tasks ran twice.
    settle();
    EXPECT_EQ(areaPresentations, 1);
    EXPECT_EQ(capture.picker->presentCount, 1);
    // The picker stays open and the recording keeps running: neither shortcut stops it.
    EXPECT_TRUE(capture.picker->isActive());
    EXPECT_EQ(model().state(), State::recording);
}

TEST_F(QuillenframerAppTest, StatusNotifierItemShowsTheTimeAndOpensThePanel)
{
    // A real watcher started by the bus could take the name before the fake, so the test is
    // skipped in that case.
    if (FakeBusService::isActivatable("org.kde.StatusNotifierWatcher"))
        GTEST_SKIP() << "the bus would start a real tray watcher";
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    makeApp();
    TrayItem& item = app->menuBarExtra().trayItem();
    ASSERT_EQ(item.kind(), TrayItem::Kind::statusNotifierItem);
    QString service = item.statusNotifierItem()->serviceName();
    // Registration with the watcher happens asynchronously over the bus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registeredItems().contains(service); }, 5000));
    const auto label = [&] { return watcher.itemProperty(service, "XAyatanaLabel").toString(); };
    const auto guide = [&] { return watcher.itemProperty(service, "XAyatanaLabelGuide").toString(); };
    EXPECT_EQ(label(), QString());

    EXPECT_EQ(watcher.itemToolTip(service), "ravelt");

    startRecording();
    // The label shows 00:00 as soon as recording starts; the guide is the sample string hosts use
    // to reserve the label's width.
    EXPECT_EQ(label(), "00:00");
    EXPECT_EQ(guide(), "00:00");
    // now is the fixture's clock; 3599 s is 59 min 59 s, the last value before the label gains an
    // hour field.
    now += std::chrono::seconds(3599);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() == "59:59"; }, 5000));
    EXPECT_EQ(guide(), "00:00");
    // Hosts that show no labels show the time in the tooltip, as the XEmbed tray does.
    EXPECT_EQ(watcher.itemToolTip(service), "Recording 59:59");
    // One second more: 3600 s shows as 1:00:00, and the guide widens to 0:00:00.
    now += std::chrono::seconds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() == "1:00:00"; }, 5000));
    EXPECT_EQ(guide(), "0:00:00");

    // A click on the item opens the panel under the point it was clicked at.
    MenuBarPanel& panel = app->menuBarExtra().panel();
    // Activated at screen point (1800, 12); the panel must open just below it, its top 12 to 24 px
    // down, spanning x = 1800.
    ASSERT_TRUE(watcher.activateItem(service, 1800, 12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible(); }, 5000));
    EXPECT_GE(panel.frameGeometry().top(), 12);
    EXPECT_LE(panel.frameGeometry().top(), 24);
    EXPECT_LE(panel.frameGeometry().left(), 1800);
    EXPECT_GE(panel.frameGeometry().right(), 1800);
    const std::optional<Rect> frame = app->menuBarExtra().statusItemFrame();
    ASSERT_TRUE(frame);
    // The stored item frame is the 1 by 1 point of the activation, converted back to Qt
    // coordinates.
    EXPECT_EQ(Screen::toQt(*frame).toRect(), QRect(1800, 12, 1, 1));

    // Asked to stop: the label goes at once, with the item's name, which hosts read afresh.
    QCoro::Task<> stopping = model().stopRecording();
    // Checked while the stop is still pending: the item has already moved to a new service name.
    EXPECT_NE(item.statusNotifierItem()->serviceName(), service);
    service = item.statusNotifierItem()->serviceName();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registeredItems().contains(service); }, 5000));
    EXPECT_FALSE(watcher.itemProperties(service).contains("XAyatanaLabel"));
    QCoro::waitFor(std::move(stopping));
    // The tooltip is checked only once the stop has completed.
    EXPECT_EQ(watcher.itemToolTip(service), "ravelt");
    ASSERT_TRUE(watcher.activateItem(service, 1800, 12));
    // A second activation while the panel is open closes it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000));

    // A middle click and the host's context-menu request open the same panel.
    for (const QString method : {"SecondaryActivate", "ContextMenu"}) {
        SCOPED_TRACE(method.toStdString());
        ASSERT_TRUE(watcher.activateItem(service, 1700, 12, method));
        // Once the window manager has placed it: under load it may show it elsewhere first.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return panel.isVisible() && panel.frameGeometry().left() <= 1700 &&
                       panel.frameGeometry().right() >= 1700;
            },
            5000))
            << panel.frameGeometry().left() << ".." << panel.frameGeometry().right();
        // Hidden, then given time to settle, so the next method starts from a closed panel.
        panel.hide();
        QTest::qWait(500);
    }
}

TEST_F(QuillenframerAppTest, QuitSavesARunningRecordingFirst)
{
    makeApp();
    // The spy is attached before terminate so the signal emitted during it is counted.
    QSignalSpy ready(app.get(), &QuillenframerApp::readyToQuit);
    QCoro::waitFor(app->terminate());
    EXPECT_EQ(ready.count(), 1) << "nothing to finish";

    // A fresh app for the recording case, since the first one has already terminated.
    app.reset();
    makeApp();
    QSignalSpy readyAgain(app.get(), &QuillenframerApp::readyToQuit);
    startRecording();
    bool wasIdleWhenReady = false;
    // Records the model's state at the moment readyToQuit fires, to show the recording was saved
    // before it.
    QObject::connect(app.get(), &QuillenframerApp::readyToQuit, [&] { wasIdleWhenReady = model().state() == State::idle; });
    QCoro::waitFor(app->terminate());
    EXPECT_EQ(readyAgain.count(), 1);
    EXPECT_TRUE(wasIdleWhenReady);
    // The notification of the outcome has gone out before.
    EXPECT_EQ(notifications->added.size(), 1);
}

TEST_F(QuillenframerAppTest, QuitWhileARecordingIsBeingSavedWaitsUntilItsNotificationReachedTheServer)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    struct Case {
        const char* name;
        // When the quit comes: while the file is finished, or in the pause after it was saved.
        State quitIn;
    };
    // One case per quit point: during stopping, and after the save but before the notification is
    // sent.
    for (const Case c : {Case{"stopping", State::stopping}, Case{"saved, not yet announced", State::idle}}) {
        SCOPED_TRACE(c.name);
        RecorderViewModel::Environment environment = makeEnvironment(capture.services());
        environment.notifications = std::make_shared<DBusNotifications>();
        app = std::make_unique<QuillenframerApp>(std::move(environment), shortcuts);
        useTestSettings(model());
        QCoro::waitFor(app->runLaunchTasks());
        startRecording();
        // Delivered frames give the recording content, so stopping has a file to finish.
        deliverFrames(model(), 10);

        // The stop is started but not awaited, so the quit can arrive while it is still under way.
        QCoro::Task<> stopping = model().stopRecording();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model().state() == c.quitIn; }, 10000));
        // Counted first, so only notifications sent after this point are checked.
        const qsizetype shownBefore = server.notifications().size();
        QStringList shownWhenReady;
        QObject::connect(app.get(), &QuillenframerApp::readyToQuit, [&] {
            for (const FakeNotificationServer::Notification& notification : server.notifications().mid(shownBefore))
                shownWhenReady << notification.summary;
        });
        QCoro::waitFor(app->terminate());
        // Exactly one Recording Saved notification must have reached the fake server by the time
        // readyToQuit fires.
        EXPECT_EQ(shownWhenReady.count(QStringLiteral("Recording Saved")), 1) << qPrintable(shownWhenReady.join(", "));
        // The pending stop is awaited before the app is reset for the next case.
        QCoro::waitFor(std::move(stopping));
        app.reset();
    }
}
