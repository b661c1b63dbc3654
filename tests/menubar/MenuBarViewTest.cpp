// The tray panel's content and the tray label over the real view model, with fakes below the
// engine.
#include "control/ViewModelFixture.h"
#include "control/PermissionService.h"
#include "engine/CameraDeviceService.h"
#include "menubar/ContentSelectionButton.h"
#include "menubar/ExpandableBody.h"
#include "menubar/ExpandableHeader.h"
#include "menubar/MenuBarActionButton.h"
#include "menubar/MenuBarExtra.h"
#include "menubar/MenuBarLabel.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/MenuBarStyle.h"
#include "menubar/MenuBarScrollArea.h"
#include "menubar/MenuBarView.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/PermissionStatusBanner.h"
#include "menubar/PresenterOverlaySettingsSection.h"
#include "menubar/PreviewThumbnailView.h"
#include "menubar/RecordingButton.h"
#include "platform/picker/ContentPickerWindow.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/TrayItem.h"
#include "fakes/FakeScreenshotProvider.h"
#include "support/EventLoopTicker.h"
#include "support/StoppableMount.h"
#include "fakes/SimulatedCameras.h"
#include "menubar/ToggleSwitch.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <xcb/xcb.h>
#include <QSystemTrayIcon>

using namespace ravelt;
using State = RecorderViewModel::RecordingState;

namespace {

// Each test gets a shown MenuBarView over the fixture's view model, with every action callback
// appending its own name to actions, so a test can check which callbacks ran and in what order.
struct MenuBarViewTest : test::ViewModelFixture {
    // Filled only by the callbacks set in SetUp; it stays empty when a click leads to no callback.
    QStringList actions;
    std::unique_ptr<MenuBarView> view;

    void SetUp() override
    {
        test::ViewModelFixture::SetUp();
        MenuBarView::Actions callbacks;
        callbacks.openSettings = [this] { actions << "settings"; };
        callbacks.showOnboarding = [this] { actions << "welcome"; };
        callbacks.showAbout = [this] { actions << "about"; };
        callbacks.quit = [this] { actions << "quit"; };
        callbacks.dismiss = [this] { actions << "dismiss"; };
        // The view is built after the base SetUp, because it takes the fixture's view model and
        // workspace.
        view = std::make_unique<MenuBarView>(*viewModel, workspace, callbacks);
        view->show();
        // Clicks, hover and isVisible checks below need a mapped window, so SetUp fails here
        // rather than letting later checks fail for an unrelated reason.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        // The view goes first, reversing SetUp, so it is gone before the fixture tears down the
        // view model it was built over.
        view.reset();
        test::ViewModelFixture::TearDown();
    }

    // Looks the row up by object name; findChild gives nullptr when no child has that name.
    MenuBarActionButton* row(const char* name) const { return view->findChild<MenuBarActionButton*>(name); }
    // A left click at the widget's centre, in the widget's own coordinates, delivered by QTest
    // rather than through the X server.
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
};

} // namespace

// Without chosen content the start row is greyed and inert; once content is chosen it turns green,
// the preview block appears, and a click starts the recording and asks the panel to close.
TEST_F(MenuBarViewTest, StartNeedsContentThenRecordsAndClosesThePanel)
{
    EXPECT_EQ(view->width(), 320);
    ASSERT_TRUE(view->startButton());
    // Disabled here means drawn as disabled while the button still receives the click sent below.
    EXPECT_TRUE(view->startButton()->isRowDisabled());
    EXPECT_FALSE(view->previewBlock()->isVisible());
    click(view->startButton());
    // A short wait gives a start that was wrongly triggered time to show up in the state or the
    // action list.
    QTest::qWait(200);
    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_TRUE(actions.isEmpty());

    // Taken before content is chosen, so the growth caused by the preview block can be measured.
    const int heightWithout = view->sizeHint().height();
    choosePickerContent();
    EXPECT_FALSE(view->startButton()->isRowDisabled());
    // Compared through rgb() so only the colour channels count, not alpha.
    EXPECT_EQ(view->startButton()->symbolColor().rgb(), MenuBarStyle::green().rgb());
    EXPECT_TRUE(view->previewBlock()->isVisible());
    // The layout takes the new block in once the event loop runs.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->sizeHint().height() > heightWithout + PreviewThumbnailView::thumbnailHeight; }, 2000));

    // The click starts the recording and the panel asks to be dismissed; the wait allows for the
    // recording to start asynchronously.
    click(view->startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return actions == QStringList{"dismiss"}; }, 5000));
    EXPECT_EQ(viewModel->state(), State::recording);
}

// During a recording the start row is replaced by a stop row showing the elapsed time, and the
// choice rows and quick settings are disabled; while stopping, they come back before the state
// settles.
TEST_F(MenuBarViewTest, WhileRecordingTheStopRowShowsTheTimeAndTheChoicesAreDisabled)
{
    choosePickerContent();
    // The microphone is turned on so that a later refusal gives the permission banner something to
    // report.
    viewModel->settings().setCaptureMicrophone(true);
    QWidget* header = view->contentSelectionButton()->header();
    // The pointer is put over the header first, so the test can see that disabling the row on
    // start clears its hover.
    QTest::mouseMove(header, header->rect().center());
    ASSERT_TRUE(view->contentSelectionButton()->isMainHovered());
    start();
    EXPECT_FALSE(view->contentSelectionButton()->isMainHovered()) << "a disabled row shows no hover";
    EXPECT_TRUE(view->thumbnail()->buttonSymbol().isEmpty()) << "no preview to start during a recording";
    // The microphone is refused while the recording runs.
    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    // Re-running the launch permission request makes the permission service pick up the denied
    // microphone status set just above.
    QCoro::waitFor(viewModel->requestLaunchPermissions());
    ASSERT_EQ(viewModel->permissionService().microphoneState(), PermissionService::PermissionState::denied);
    EXPECT_FALSE(view->startButton());
    ASSERT_TRUE(view->stopButton());
    EXPECT_EQ(view->stopButton()->duration(), "00:00");
    // 3661 s is 1 h 1 min 1 s; once past an hour the duration gains an hours field, so "00:00"
    // becomes "1:01:01".
    now += std::chrono::seconds(3661);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->stopButton()->duration() == "1:01:01"; }, 3000));
    EXPECT_FALSE(view->permissionBanner()->isVisible()) << "never while recording";
    EXPECT_FALSE(view->contentSelectionButton()->isEnabled());
    EXPECT_FALSE(view->resetSelectionButton()->isEnabled());
    EXPECT_FALSE(view->quickSettings()->isEnabled());
    // The quick settings are drawn faint: their darkest text is lighter than when enabled.
    ExpandableHeader* frameRate = view->quickSettings()->findChildren<ExpandableHeader*>().first();
    // Grabs the first frame-rate header and returns the smallest lightness of any pixel, which is
    // the darkest text drawn.
    const auto darkest = [&] {
        const QImage image = frameRate->grab().toImage();
        int lightness = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lightness = std::min(lightness, image.pixelColor(x, y).lightness());
        return lightness;
    };
    const int disabledText = darkest();
    view->quickSettings()->setEnabled(true);
    // Enabling must darken the text by more than 60 lightness steps; the settings are disabled
    // again straight after, to keep the recording state intact.
    EXPECT_GT(disabledText, darkest() + 60);
    view->quickSettings()->setEnabled(false);
    // Unlike the choice rows, every action row stays usable during a recording.
    for (MenuBarActionButton* action : view->actionRows())
        EXPECT_TRUE(action->isEnabled()) << qPrintable(action->title());

    // Stopping: the start row is back, greyed, and the choices are enabled again. Seen from
    // the state's change, since a stop without frames passes through at once.
    QStringList stopping;
    // Passing the view as the context object ties the connection to the view; the lambda checks
    // the widgets only on the change into stopping.
    QObject::connect(viewModel.get(), &RecorderViewModel::stateChanged, view.get(), [&] {
        if (viewModel->state() != State::stopping)
            return;
        // Appends the name only when its condition holds, so a failing condition shows up as a
        // missing entry in the comparison below.
        const auto mark = [&](const char* what, bool holds) { if (holds) stopping << what; };
        // The start row must be back, greyed, and must not keep a hover from before the recording.
        mark("start", view->startButton() && view->startButton()->isRowDisabled() && !view->startButton()->isHovered());
        mark("content", view->contentSelectionButton()->isEnabled());
        mark("reset", view->resetSelectionButton()->isEnabled());
        mark("settings", view->quickSettings()->isEnabled());
        // isHidden rather than isVisible, as it reads the banner's own flag.
        mark("banner", !view->permissionBanner()->isHidden());
    });
    stop();
    // The list order is the order of the mark calls, so the expected list names every condition
    // that held.
    EXPECT_EQ(stopping, (QStringList{"start", "content", "reset", "settings", "banner"}));

    // Turning the microphone off hides the banner at once.
    viewModel->settings().setCaptureMicrophone(false);
    // Checked synchronously, so the banner must hide while the setting change is handled.
    EXPECT_FALSE(view->permissionBanner()->isVisible());
}

TEST_F(MenuBarViewTest, WithoutACameraPresenterOverlayTurnsOnAndTheRecordingGoesOnWithoutIt)
{
    // Kept alive for the whole test; the wait below confirms the device service has seen that no
    // camera is there before content is chosen.
    const SimulatedCameras noCamera;
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->cameraDeviceService().availableDevices().isEmpty(); }));
    choosePickerContent();
    auto* section = view->findChild<PresenterOverlaySettingsSection*>();
    ASSERT_TRUE(section);
    // With no camera, the overlay toggle is still offered rather than greyed.
    EXPECT_FALSE(section->presenterOverlayToggle()->isRowDisabled());
    click(section->presenterOverlayToggle()->toggleSwitch());
    EXPECT_TRUE(viewModel->settings().presenterOverlayEnabled());

    click(view->startButton());
    // The recording must go on even though the overlay has no camera; the camera session only logs
    // that one is missing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream() && stream()->isRunning(); }, 5000));
    EXPECT_EQ(viewModel->state(), State::recording);
    EXPECT_EQ(log->messages(QStringLiteral("CameraSession")), QStringList{"No camera available for Presenter Overlay"});
    // Three frames are delivered so that the stop has something to save, giving one movie and the
    // saved notification.
    deliverFrames(3);
    stop();
    EXPECT_TRUE(waitForTitles({test::kSavedTitle}));
    EXPECT_EQ(movies().size(), 1);
}

TEST_F(MenuBarViewTest, ResetRemovesThePreviewAndActionRowsForward)
{
    choosePickerContent();
    // A 64×48 image stands in for the preview so the view has something to show before reset
    // clears it.
    viewModel->previewService().setPreviewImage(QImage(64, 48, QImage::Format_RGB32));
    EXPECT_FALSE(view->currentPreview().isNull());
    click(view->resetSelectionButton());
    // The reset's effect on the selection is waited for, since it completes after the click
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->selectedContentFilter() == nullptr; }, 5000));
    EXPECT_FALSE(view->previewBlock()->isVisible());
    EXPECT_TRUE(actions.isEmpty()) << "Reset does not close the panel";

    // Each row is clicked in this order; the actions list must record the same order, which shows
    // each row is wired to its own callback.
    const char* names[] = {"settings", "welcome", "about", "quit"};
    for (const char* name : names)
        click(row(name));
    EXPECT_EQ(actions, (QStringList{"settings", "welcome", "about", "quit"}));
    QStringList titles;
    for (MenuBarActionButton* action : view->actionRows())
        titles << action->title();
    // Five titles for four callbacks: Open Output Folder is handled by the view itself and records
    // nothing in actions.
    EXPECT_EQ(titles, (QStringList{"Open Output Folder", "Settings...", "Welcome to ravelt", "About ravelt", "Quit..."}));
}

TEST_F(MenuBarViewTest, OpenOutputFolderMakesAMissingFolderAndShowsIt)
{
    // The default folder, in a home folder that has no videos folder yet.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // HOME and the config home point into the fixture's folder, where no Videos folder exists yet.
    qputenv("HOME", folder.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath("home/.config").toUtf8());
    // Clearing the custom folder makes the click use the default output folder under HOME.
    viewModel->settings().setCustomOutputDirectoryBookmark(std::nullopt);
    // The folder the test expects to be made and shown under the redirected home.
    const QString missing = folder.filePath("home/Videos/ravelt");
    // The environment is restored right after the click, so the expected path shows the folder was
    // resolved while the click was handled.
    click(row("openOutputFolder"));
    qputenv("HOME", home);
    // An empty saved value means the variable was unset before, so it is unset again rather than
    // set to an empty string.
    if (config.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace->shownFolders.isEmpty(); }, 5000));
    EXPECT_EQ(workspace->shownFolders, QStringList{missing});
    // The click made the missing folder before showing it.
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_TRUE(actions.isEmpty());
}

// The chosen folder is on a network whose server stopped answering: the panel runs on, nothing
// opens, and the log says why; once the server answers, the folder opens.
TEST_F(MenuBarViewTest, OpenOutputFolderFreezesNothingOnAFolderThatDoesNotAnswer)
{
    // A mount whose server can be made to stop and resume answering, for a folder that blocks on
    // access.
    StoppableMount mount;
    ASSERT_TRUE(mount.isMounted());
    const QString chosen = mount.makeFolder("recordings");
    ASSERT_FALSE(chosen.isEmpty());
    // The chosen folder lies inside the mount, so opening it goes through the stalled server.
    ASSERT_TRUE(viewModel->settings().setOutputDirectory(QUrl::fromLocalFile(chosen)));
    // Only error-level messages from the MenuBarView category count.
    const auto logged = [&] { return log->messages(QStringLiteral("MenuBarView"), LogLevel::Error); };
    // Records whether the event loop kept turning, which shows whether the panel blocked while the
    // folder hung.
    EventLoopTicker loop;

    // The server stops answering before the click, so the folder check hangs.
    mount.stopAnswering();
    click(row("openOutputFolder"));
    EXPECT_TRUE(loop.turnsOn()) << "the panel waited for the folder";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged().isEmpty(); }, 10000));
    EXPECT_EQ(logged(), QStringList{"The output folder “" + chosen + "” does not answer: it is not shown"});
    EXPECT_TRUE(workspace->shownFolders.isEmpty());
    // The mount must not have been unblocked by its own watchdog, which would mean the panel
    // waited out the hang instead of giving up.
    EXPECT_FALSE(mount.answeredByWatchdog());

    // Once the server answers again, the same row shows the folder, so the earlier failure left no
    // stuck state behind.
    mount.answer();
    click(row("openOutputFolder"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace->shownFolders.isEmpty(); }, 5000));
    EXPECT_EQ(workspace->shownFolders, QStringList{chosen});
}

// Worked placements on a 1920×1080 screen whose work area leaves out a 24-pixel strip at the top,
// for a 320-wide panel.
TEST(MenuBarPanelPlacement, BesideTheItemAndNoTallerThanTheScreenLeavesRoom)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect available(0, 24, 1920, 1056);
    const QSize size(320, 600);
    // Taller than the work area, so these cases exercise the height clamp.
    const QSize tall(320, 1210);
    struct Case {
        const char* what;
        std::optional<QRect> item;
        QSize size;
        QRect expected;
    };
    // Traced through the expectations: the panel is centred on the item (900 + 11 − 160 = 751)
    // with a 4-pixel gap below it (21 + 1 + 4 = 26); near an edge it is clamped (1920 − 320 =
    // 1600, or 0); above a bottom item 1058 − 4 − 600 = 454; with no item it goes 16 from the
    // right and 4 below the work area's top (1584, 28); a tall panel is cut so a 4-pixel gap stays
    // at the far end (27 + 1049 − 1 = 1075 = 1079 − 4).
    const Case cases[] = {
        {"centred under the item", QRect(900, 0, 22, 22), size, QRect(751, 26, 320, 600)},
        {"kept inside the right edge", QRect(1897, 1, 22, 22), size, QRect(1600, 27, 320, 600)},
        {"kept inside the left edge", QRect(2, 1, 22, 22), size, QRect(0, 27, 320, 600)},
        {"above an item at the bottom", QRect(900, 1058, 22, 22), size, QRect(751, 454, 320, 600)},
        {"a click point", QRect(1800, 12, 1, 1), size, QRect(1600, 24, 320, 600)},
        {"no item: top right", std::nullopt, size, QRect(1584, 28, 320, 600)},
        {"too tall under the item: down to the bottom less the gap", QRect(1897, 1, 22, 22), tall,
         QRect(1600, 27, 320, 1049)},
        {"too tall above an item at the bottom: up to the top less the gap", QRect(900, 1058, 22, 22), tall,
         QRect(751, 28, 320, 1026)},
        {"too tall without an item", std::nullopt, tall, QRect(1584, 28, 320, 1048)},
    };
    // Each case is labelled with its description, so a failure names the rule it broke.
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPanel::placement(screen, available, c.item, c.size), c.expected) << c.what;
}

// An item in an upright dock along the left or right edge (Xfce's deskbar), which the work area
// leaves out, stretched across the dock.
TEST(MenuBarPanelPlacement, BesideAnItemInAnUprightDock)
{
    // A 49-wide dock on one side; each work area leaves it out but keeps the full screen height.
    const QRect screen(0, 0, 1920, 1080);
    const QRect rightOfDock(49, 0, 1871, 1080);
    const QRect leftOfDock(0, 0, 1871, 1080);
    const QSize size(320, 600);
    struct Case {
        const char* what;
        QRect available;
        QRect item;
        QSize size;
        QRect expected;
    };
    // Beside the dock the panel starts 4 past the item (48 + 1 + 4 = 53, or 1871 − 4 − 320 = 1547)
    // and is centred on the item's middle (711 − 300 = 411), clamped to 4 from the top; too tall
    // gives 1080 − 8 = 1072.
    const Case cases[] = {
        {"right of a dock at the left edge, near its top", rightOfDock, QRect(0, 10, 49, 22), size,
         QRect(53, 4, 320, 600)},
        {"centred beside the item lower down", rightOfDock, QRect(0, 700, 49, 22), size, QRect(53, 411, 320, 600)},
        {"left of a dock at the right edge", leftOfDock, QRect(1871, 10, 49, 22), size, QRect(1547, 4, 320, 600)},
        {"too tall: the work area's height less the gaps", rightOfDock, QRect(0, 10, 49, 22), QSize(320, 1210),
         QRect(53, 4, 320, 1072)},
    };
    // The work area differs per case here, so it is taken from each case.
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPanel::placement(screen, c.available, c.item, c.size), c.expected) << c.what;
}

// A window opened from the panel is moved to the side of it, with an 8-pixel gap, only when it
// overlaps the panel and there is room.
TEST(MenuBarPanelPlacement, AWindowFromThePanelGoesBesideItWhereThereIsRoom)
{
    const QRect available(0, 24, 1280, 696);
    // The right panel spans x 944 to 1263; the middle one spans 400 to 719.
    const QRect rightPanel(944, 28, 320, 680);
    const QRect middlePanel(400, 28, 320, 680);
    struct Case {
        const char* what;
        QRect panel;
        QRect window;
        QRect expected;
    };
    // Over the right panel, 944 − 8 − 820 = 116; around the middle panel the window's centre (700)
    // is nearer the right side, giving 720 + 8 = 728; with no room to the right of the right
    // panel, 944 − 8 − 250 = 686; at 1100 wide neither side fits, so it stays.
    const Case cases[] = {
        {"clear of the panel: stays", rightPanel, QRect(100, 100, 820, 560), QRect(100, 100, 820, 560)},
        {"over the panel: moved left of it", rightPanel, QRect(230, 80, 820, 560), QRect(116, 80, 820, 560)},
        {"the nearer side where both fit", middlePanel, QRect(600, 80, 200, 300), QRect(728, 80, 200, 300)},
        {"the farther side where the nearer has no room", rightPanel, QRect(1000, 80, 250, 300),
         QRect(686, 80, 250, 300)},
        {"no room either side: stays", rightPanel, QRect(100, 80, 1100, 560), QRect(100, 80, 1100, 560)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPanel::besidePanel(c.window, c.panel, available), c.expected) << c.what;
}

// The panel tests build their own panel or tray extra in each test; only quit can be recorded.
struct MenuBarPanelTest : test::ViewModelFixture {
    // An item near the right end of the top strip, like a tray icon in a top bar.
    const QRect item{1897, 1, 22, 22};
    QStringList actions;

    MenuBarView::Actions recordedActions()
    {
        MenuBarView::Actions callbacks;
        callbacks.quit = [this] { actions << "quit"; };
        return callbacks;
    }
    static void openEverySection(MenuBarPanel& panel)
    {
        for (ExpandableBody* body : panel.findChildren<ExpandableBody*>())
            body->setExpanded(true);
    }
    // Geometry in the test desktop's pixels, where real input lands.
    static QRect globalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }
    // Moves the real pointer and clicks through xdotool, so the X server, its grabs and the window
    // manager all take part, unlike QTest's synthetic events.
    static void realClick(QPoint point)
    {
        test::xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
    }
};

// The panel hides when another window becomes active, but not when the active window is a picker
// opened from it.
TEST_F(MenuBarPanelTest, HidesWhenAnotherWindowIsActivatedButNotForThePicker)
{
    MenuBarPanel panel(*viewModel, workspace, {});
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActiveWindow(); }, 5000));
    // The top lies 4 pixels below the item: 22 + 1 + 4 = 27.
    EXPECT_EQ(panel.frameGeometry().top(), item.bottom() + 1 + 4);

    // The picker opened from the panel takes the activation; the panel stays.
    ContentPickerWindow picker(ShareableContent{}, ContentPickerConfiguration{},
                               std::make_shared<FakeScreenshotProvider>(), [](ContentFilterRef) {});
    picker.show();
    picker.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.isActiveWindow(); }, 5000));
    // Gives the panel's deactivation handling time to run before checking that it stayed.
    QTest::qWait(200);
    EXPECT_TRUE(panel.isVisible());
    picker.hide();

    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActiveWindow(); }, 5000));
    // An unrelated window that takes the activation away from the panel.
    test::ColourWindow other(QRect(200, 200, 200, 150), Qt::darkCyan);
    other.showAndWait();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000));
    // The click on the item that took the activation does not open the panel again; the next does.
    panel.toggle(item);
    EXPECT_FALSE(panel.isVisible());
    panel.toggle(item);
    EXPECT_TRUE(panel.isVisible());
    panel.toggle(item);
    EXPECT_FALSE(panel.isVisible());
}

// With every section open the content is taller than the screen, so the panel grows down to the
// work area's bottom and only its middle scrolls.
TEST_F(MenuBarPanelTest, WithEverySectionOpenItFitsUnderTheItemAndItsMiddleScrolls)
{
    choosePickerContent();
    // Chosen content and a microphone give the panel its tallest content.
    viewModel->settings().setCaptureMicrophone(true);
    MenuBarPanel panel(*viewModel, workspace, {});
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const int closedHeight = panel.height();

    // Opened while shown: the panel grows with its sections, down to the screen's bottom.
    openEverySection(panel);
    // Waits out the expand animation, plus a margin for the resize.
    QTest::qWait(MenuBarStyle::expandDurationMs + 300);
    MenuBarView* view = panel.view();
    const QRect available = panel.screen()->availableGeometry();
    // A precondition: without content taller than the work area the scroll checks below would
    // prove nothing.
    ASSERT_GT(view->sizeHint().height(), available.height()) << "every section open is taller than the screen";
    const QRect frame = panel.frameGeometry();
    EXPECT_GT(frame.height(), closedHeight);
    EXPECT_EQ(frame.top(), item.bottom() + 1 + 4) << "still under the item";
    EXPECT_LE(frame.bottom(), available.bottom());
    // The panel may stop up to 8 pixels short of the bottom.
    EXPECT_GE(frame.bottom(), available.bottom() - 8);

    // The record row and every action row stay within the panel; the middle scrolls to its end.
    QList<QWidget*> fixedRows{view->startButton()};
    for (MenuBarActionButton* row : view->actionRows())
        fixedRows << row;
    for (QWidget* row : fixedRows)
        EXPECT_TRUE(frame.contains(globalRect(row))) << qPrintable(row->objectName());
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    QWidget* viewport = view->scrollArea()->viewport();
    ExpandableHeader* last = view->quickSettings()->findChildren<ExpandableHeader*>().last();
    // Before scrolling, the last quick-settings header lies below the viewport; at the scroll
    // bar's maximum it must be fully visible.
    EXPECT_FALSE(globalRect(viewport).contains(globalRect(last)));
    bar->setValue(bar->maximum());
    EXPECT_TRUE(globalRect(viewport).contains(globalRect(last))) << qPrintable(last->accessibleName());

    // Closed again, the sections give the room back.
    for (ExpandableBody* body : panel.findChildren<ExpandableBody*>())
        body->setExpanded(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.height() == closedHeight; }, 3000));
}

// At 1.5 the window can come back from the X server a point shorter than asked, and the middle
// scrolled by that point: under items a point apart, with each section open in turn.
TEST_F(MenuBarPanelTest, ContentThatFitsShowsNoScrollBar)
{
    // The panel is reopened for each case, so no section stays open from the previous one.
    MenuBarPanel panel(*viewModel, workspace, {});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int sections = panel.findChildren<ExpandableBody*>().size();
    for (int itemTop : {1, 2}) {
        for (int open = 0; open < sections; ++open) {
            SCOPED_TRACE(QString("item at %1, section %2").arg(itemTop).arg(open).toStdString());
            // A 22-pixel item at the right end of the work area, its top 1 or 2 pixels down, as in
            // the case the comment above describes.
            panel.showUnder(QRect(available.right() - 23, available.top() + itemTop, 22, 22));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
            QList<ExpandableBody*> bodies = panel.findChildren<ExpandableBody*>();
            // All sections are closed first, then exactly one is opened, so each case measures one
            // section alone.
            for (ExpandableBody* body : bodies)
                body->setExpanded(false);
            bodies[open]->setExpanded(true);
            QTest::qWait(MenuBarStyle::expandDurationMs + 400);
            MenuBarView* view = panel.view();
            // A 40-pixel margin keeps these cases clear of the too-tall path tested above.
            ASSERT_LT(view->sizeHint().height(), available.height() - 40) << "the content fits";
            EXPECT_FALSE(view->scrollArea()->verticalScrollBar()->isVisible());
            // Hiding before the next case makes showUnder start again from a hidden panel.
            panel.hide();
        }
    }
}

// A shown panel holds the pointer and keyboard like a menu, lets go and closes on a click outside
// or Escape, hands the input to a picker while it is up and takes it back after.
TEST_F(MenuBarPanelTest, AClickOutsideOrEscapeClosesItAlsoAfterThePickerAndTabShowsTheRows)
{
    MenuBarPanel panel(*viewModel, workspace, recordedActions());
    // Left of the panel, which sits from x 1600 under this item, on the bare desktop.
    const QPoint outside(300, 700);
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    // While the panel holds input, another X client's grab of keyboard and pointer fails.
    EXPECT_FALSE(test::anotherClientCanGrabKeyboardAndPointer()) << "the panel holds the pointer, as a menu does";
    realClick(outside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000)) << "a click on the bare desktop";
    EXPECT_TRUE(test::anotherClientCanGrabKeyboardAndPointer()) << "and lets go of it";

    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000)) << "Escape";

    // The picker opened from the panel has the pointer while it is up; once it goes, a click
    // outside closes the panel again.
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    {
        ContentPickerWindow picker(ShareableContent{}, ContentPickerConfiguration{},
                                   std::make_shared<FakeScreenshotProvider>(), [](ContentFilterRef) {});
        picker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        // While the picker is up the panel gives up its hold so the picker can receive input.
        EXPECT_FALSE(panel.holdsInput());
        // A person's picker stays up for a while: let the panel's check of its lost activation
        // run while the picker is still there, as it does in use.
        QTest::qWaitForWindowActive(&picker, 2000);
        QTest::qWait(300);
        picker.hide();
    }
    // After the picker goes, the panel takes the input back and stays open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    EXPECT_TRUE(panel.isVisible());
    realClick(outside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000)) << "a click after the picker";

    // Tab walks the rows with a visible focus, and Return runs the focused one.
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput() && panel.isActiveWindow(); }, 5000))
        << panel.holdsInput() << panel.isActiveWindow();
    // Tab is pressed up to 60 times until the quit row has the focus; the loop stops early once it
    // does.
    QWidget* quit = panel.findChild<QWidget*>("quit");
    for (int i = 0; i < 60 && QApplication::focusWidget() != quit; ++i) {
        test::xdotool({"key", "Tab"});
        QTest::qWait(20);
    }
    ASSERT_EQ(QApplication::focusWidget(), quit);
    // The row is grabbed while focused and again after focus leaves; the two images must differ,
    // which shows the focus is drawn.
    const QImage focused = quit->grab().toImage();
    test::xdotool({"key", "shift+Tab"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != quit; }, 2000));
    EXPECT_NE(quit->grab().toImage(), focused) << "the focus is drawn";
    // Tab brings the focus back to quit, and Return runs its callback.
    test::xdotool({"key", "Tab", "Return"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return actions == QStringList{"quit"}; }, 5000));
}

// The picker opened from the panel is never under it: a real click on its Record button
// chooses the content, whether the picker fits beside the panel or has to cover it.
TEST_F(MenuBarPanelTest, ThePickersRecordButtonIsNeverUnderThePanel)
{
    // The panel sits at the top right of the work area, as in the placement tests.
    MenuBarPanel panel(*viewModel, workspace, {});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    panel.showUnder(QRect(available.right() - 23, available.top() + 1, 22, 22));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    const QRect panelFrame = panel.frameGeometry();

    struct Case {
        const char* what;
        bool roomBeside;
        QRect area; // with room beside the panel, where the picker is centred; else where it is
    };
    // In the first case the picker is centred on the panel and fits beside it; in the second it
    // spans the screen's width and has to cover the panel.
    const Case cases[] = {
        {"centred on the panel", true, panelFrame},
        {"as wide as the screen", false, QRect(available.left() + 8, panelFrame.top() + 40, available.width() - 16, 400)},
    };
    for (const Case& c : cases) {
        ShareableContent content;
        ShareableDisplay display;
        // One display covering the work area, and a single-display mode, so the picker has one row
        // to choose.
        display.displayID = 1;
        display.frame = Rect(available.left(), available.top(), available.width(), available.height());
        display.name = QStringLiteral("screen");
        content.displays = {display};
        ContentPickerConfiguration configuration;
        configuration.allowedPickerModes = ContentPickerModeSingleDisplay;
        // Set by the picker's callback only when it hands over a non-null filter.
        bool chosen = false;
        // It deletes itself once closed.
        QPointer<ContentPickerWindow> picker = new ContentPickerWindow(
            content, configuration, std::make_shared<FakeScreenshotProvider>(), [&](ContentFilterRef filter) { chosen = bool(filter); });
        if (c.roomBeside)
            picker->centreIn(c.area);
        else
            picker->setGeometry(c.area);
        // Selecting the only display enables the Record button, checked below.
        picker->findChild<QListWidget*>("displays")->setCurrentRow(0);
        picker->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker)) << c.what;
        QTest::qWait(500); // the window manager's placement and stacking
        auto* record = picker->findChild<QPushButton*>("share");
        ASSERT_TRUE(record->isEnabled());
        EXPECT_TRUE(panel.isVisible()) << c.what;
        // A picker with room beside the panel must end clear of it; a screen-wide one must overlap
        // it.
        EXPECT_EQ(!picker->geometry().intersects(panelFrame), c.roomBeside) << c.what;
        if (!c.roomBeside)
            ASSERT_TRUE(panelFrame.contains(globalRect(record).center())) << c.what << ": the case shows nothing";
        // The point is scaled by the picker's device pixel ratio before xdotool moves the real
        // pointer.
        realClick(globalRect(record).center() * picker->devicePixelRatio());
        EXPECT_TRUE(QTest::qWaitFor([&] { return chosen; }, 3000)) << c.what;
        // Clears the picker before the next case, and the short wait lets its closing settle.
        delete picker.data();
        QTest::qWait(200);
    }
}

// When content is chosen, the recording overlay replaces the panel; a panel opened afterwards is
// placed so it does not overlap the overlay.
TEST_F(MenuBarPanelTest, TheOverlayTakesOverFromThePanelAndAPanelOpenedLaterPushesItAside)
{
    MenuBarExtra extra(*viewModel, workspace, {});
    // The overlay locates the tray item through the extra; the locator is cleared at the end of
    // the test.
    viewModel->recordingOverlay().setStatusItemLocator(&extra);
    MenuBarPanel& panel = extra.panel();
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    choosePickerContent();
    // Choosing content brings up the overlay and hides the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay() && overlay()->isVisible(); }, 5000));
    EXPECT_FALSE(panel.isVisible());

    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(overlay());
    EXPECT_TRUE(overlay()->isVisible());
    // Both stay visible and their frames do not overlap.
    EXPECT_FALSE(overlay()->frameGeometry().intersects(panel.frameGeometry()));
    viewModel->recordingOverlay().setStatusItemLocator(nullptr);
}

using MenuBarLabelTest = test::ViewModelFixture;

// With a plain system tray icon and no text label, the time goes into the tooltip and the icon
// changes while recording.
TEST_F(MenuBarLabelTest, TrayWithoutLabelsShowsTheTimeInTheToolTipAndTheRecordingIcon)
{
    TrayItem item;
    ASSERT_EQ(item.kind(), TrayItem::Kind::systemTrayIcon);
    MenuBarLabel label(*viewModel, item);
    QSystemTrayIcon* icon = item.systemTrayIcon();
    // The cache key identifies the pixmap, so a changed key shows the icon was replaced.
    const qint64 idleIcon = icon->icon().cacheKey();
    EXPECT_EQ(icon->toolTip(), "ravelt");

    choosePickerContent();
    start();
    EXPECT_EQ(icon->toolTip(), "Recording 00:00");
    EXPECT_NE(icon->icon().cacheKey(), idleIcon);
    // 65 s shows as "01:05".
    now += std::chrono::seconds(65);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->toolTip() == "Recording 01:05"; }, 3000));

    // The stop is started but not awaited, so the tooltip can be checked while the state is still
    // stopping.
    QCoro::Task<> stopping = viewModel->stopRecording();
    EXPECT_EQ(icon->toolTip(), "ravelt") << "the icon, not the last time, while stopping";
    QCoro::waitFor(std::move(stopping));
    // One second under an hour keeps the minutes-and-seconds template; an hour adds an hours
    // field.
    EXPECT_EQ(MenuBarLabel::widthTemplate(3599), "00:00");
    EXPECT_EQ(MenuBarLabel::widthTemplate(3600), "0:00:00");
}

namespace {

// With only_if_exists 0 the atom is created when missing; a failed reply gives XCB_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr), &free);
    return reply ? reply->atom : XCB_NONE;
}

// The tray's manager names the colour for its icons, as some trays do.
class TrayColors {
public:
    // Sets the tray manager's colour property for the lifetime of the object and removes it on
    // destruction, so tests can see how the icon follows the manager's colour.
    explicit TrayColors(const QColor& foreground)
    {
        // Runs only on the X11 platform, where Qt gives access to its xcb connection.
        m_connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
            xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, internAtom(m_connection, "_NET_SYSTEM_TRAY_S0")),
                nullptr),
            &free);
        // The window holding the first tray's selection; XCB_NONE when no tray manager runs.
        m_manager = owner ? owner->owner : XCB_NONE;
        m_property = internAtom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
        const QRgba64 rgb = foreground.rgba64();
        // Four RGB triples, all set to the foreground colour, in the 16-bit channels of QRgba64.
        uint32_t values[12] = {};
        for (int i = 0; i < 12; i += 3) {
            values[i] = rgb.red();
            values[i + 1] = rgb.green();
            values[i + 2] = rgb.blue();
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_manager, m_property, XCB_ATOM_CARDINAL, 32, 12,
                            values);
        // Flushed so the property is on the server before the test reads the icon colour.
        xcb_flush(m_connection);
    }
    ~TrayColors()
    {
        // Removes the property from the manager so later tests see the palette colour again.
        xcb_delete_property(m_connection, m_manager, m_property);
        xcb_flush(m_connection);
    }
    // A test asserts this, since without a manager the property was written to no window.
    bool hasManager() const { return m_manager != XCB_NONE; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_manager = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
};

} // namespace

TEST_F(MenuBarLabelTest, IconTakesTheColourTheTrayAsksFor)
{
    // With no tray colour set, the icon uses the palette's active window-text colour.
    EXPECT_EQ(MenuBarLabel::iconColor(), QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    const TrayColors colors(QColor(250, 250, 250));
    ASSERT_TRUE(colors.hasManager());
    EXPECT_EQ(MenuBarLabel::iconColor(), QColor(250, 250, 250));

    TrayItem item;
    MenuBarLabel label(*viewModel, item);
    // Each opaque pixel (alpha above 200) counts +1 when light (lightness above 200) and −1
    // otherwise; a positive total means most of the drawn icon is light.
    const QImage icon = item.systemTrayIcon()->icon().pixmap(24, 24).toImage();
    int light = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (const QColor pixel = icon.pixelColor(x, y); pixel.alpha() > 200)
                light += pixel.lightness() > 200 ? 1 : -1;
    EXPECT_GT(light, 0) << "drawn in the tray's light colour";
}
