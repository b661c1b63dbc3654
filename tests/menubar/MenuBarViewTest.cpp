// The tray panel's content and the tray label over the real view model, with fakes below the
// engine.
#include "control/ViewModelFixture.h"
#include "control/PermissionService.h"
#include "menubar/ContentSelectionButton.h"
#include "menubar/MenuBarActionButton.h"
#include "menubar/MenuBarLabel.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/MenuBarStyle.h"
#include "menubar/MenuBarView.h"
#include "menubar/PermissionStatusBanner.h"
#include "menubar/PreviewThumbnailView.h"
#include "menubar/RecordingButton.h"
#include "platform/picker/ContentPickerWindow.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/TrayItem.h"
#include "fakes/FakeScreenshotProvider.h"

#include <QPushButton>
#include <xcb/xcb.h>
#include <QSystemTrayIcon>

using namespace ravelt;
using State = RecorderViewModel::RecordingState;

namespace {

struct MenuBarViewTest : test::ViewModelFixture {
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
        view = std::make_unique<MenuBarView>(*viewModel, workspace, callbacks);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        test::ViewModelFixture::TearDown();
    }

    MenuBarActionButton* row(const char* name) const { return view->findChild<MenuBarActionButton*>(name); }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
};

} // namespace

TEST_F(MenuBarViewTest, StartNeedsContentThenRecordsAndClosesThePanel)
{
    EXPECT_EQ(view->width(), 320);
    ASSERT_TRUE(view->startButton());
    EXPECT_TRUE(view->startButton()->isRowDisabled());
    EXPECT_FALSE(view->previewBlock()->isVisible());
    click(view->startButton());
    QTest::qWait(200);
    EXPECT_EQ(viewModel->state(), State::idle);
    EXPECT_TRUE(actions.isEmpty());

    const int heightWithout = view->sizeHint().height();
    choosePickerContent();
    EXPECT_FALSE(view->startButton()->isRowDisabled());
    EXPECT_EQ(view->startButton()->symbolColor().rgb(), MenuBarStyle::green().rgb());
    EXPECT_TRUE(view->previewBlock()->isVisible());
    EXPECT_GT(view->sizeHint().height(), heightWithout + PreviewThumbnailView::thumbnailHeight);

    click(view->startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return actions == QStringList{"dismiss"}; }, 5000));
    EXPECT_EQ(viewModel->state(), State::recording);
}

TEST_F(MenuBarViewTest, WhileRecordingTheStopRowShowsTheTimeAndTheChoicesAreDisabled)
{
    choosePickerContent();
    viewModel->settings().setCaptureMicrophone(true);
    start();
    // The microphone is refused while the recording runs.
    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    QCoro::waitFor(viewModel->requestLaunchPermissions());
    ASSERT_EQ(viewModel->permissionService().microphoneState(), PermissionService::PermissionState::denied);
    EXPECT_FALSE(view->startButton());
    ASSERT_TRUE(view->stopButton());
    EXPECT_EQ(view->stopButton()->duration(), "00:00");
    now += std::chrono::seconds(3661);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->stopButton()->duration() == "1:01:01"; }, 3000));
    EXPECT_FALSE(view->permissionBanner()->isVisible()) << "never while recording";
    EXPECT_FALSE(view->contentSelectionButton()->isEnabled());
    EXPECT_FALSE(view->resetSelectionButton()->isEnabled());
    EXPECT_FALSE(view->quickSettings()->isEnabled());
    for (MenuBarActionButton* action : view->actionRows())
        EXPECT_TRUE(action->isEnabled()) << qPrintable(action->title());

    // Stopping: the start row is back, greyed, and the choices are enabled again. Seen from
    // the state's change, since a stop without frames passes through at once.
    QStringList stopping;
    QObject::connect(viewModel.get(), &RecorderViewModel::stateChanged, view.get(), [&] {
        if (viewModel->state() != State::stopping)
            return;
        const auto mark = [&](const char* what, bool holds) { if (holds) stopping << what; };
        mark("start", view->startButton() && view->startButton()->isRowDisabled() && !view->startButton()->isHovered());
        mark("content", view->contentSelectionButton()->isEnabled());
        mark("reset", view->resetSelectionButton()->isEnabled());
        mark("settings", view->quickSettings()->isEnabled());
        mark("banner", !view->permissionBanner()->isHidden());
    });
    stop();
    EXPECT_EQ(stopping, (QStringList{"start", "content", "reset", "settings", "banner"}));

    // Turning the microphone off hides the banner at once.
    viewModel->settings().setCaptureMicrophone(false);
    EXPECT_FALSE(view->permissionBanner()->isVisible());
}

TEST_F(MenuBarViewTest, ResetRemovesThePreviewAndActionRowsForward)
{
    choosePickerContent();
    viewModel->previewService().setPreviewImage(QImage(64, 48, QImage::Format_RGB32));
    EXPECT_FALSE(view->currentPreview().isNull());
    click(view->resetSelectionButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->selectedContentFilter() == nullptr; }, 5000));
    EXPECT_FALSE(view->previewBlock()->isVisible());
    EXPECT_TRUE(actions.isEmpty()) << "Reset does not close the panel";

    const char* names[] = {"settings", "welcome", "about", "quit"};
    for (const char* name : names)
        click(row(name));
    EXPECT_EQ(actions, (QStringList{"settings", "welcome", "about", "quit"}));
    QStringList titles;
    for (MenuBarActionButton* action : view->actionRows())
        titles << action->title();
    EXPECT_EQ(titles, (QStringList{"Open Output Folder", "Settings...", "Welcome to ravelt", "About ravelt", "Quit..."}));
}

TEST_F(MenuBarViewTest, OpenOutputFolderMakesAMissingFolderAndShowsIt)
{
    // The default folder, in a home folder that has no videos folder yet.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", folder.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath("home/.config").toUtf8());
    viewModel->settings().setCustomOutputDirectoryBookmark(std::nullopt);
    const QString missing = folder.filePath("home/Videos/ravelt");
    click(row("openOutputFolder"));
    qputenv("HOME", home);
    if (config.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace->shownFolders.isEmpty(); }, 5000));
    EXPECT_EQ(workspace->shownFolders, QStringList{missing});
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_TRUE(actions.isEmpty());
}

TEST(MenuBarPanelPlacement, UnderTheItemAndOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect available(0, 24, 1920, 1056);
    const QSize size(320, 600);
    struct Case {
        const char* what;
        std::optional<QRect> item;
        QPoint expected;
    };
    const Case cases[] = {
        {"centred under the item", QRect(900, 0, 22, 22), QPoint(751, 26)},
        {"kept inside the right edge", QRect(1897, 1, 22, 22), QPoint(1600, 27)},
        {"kept inside the left edge", QRect(2, 1, 22, 22), QPoint(0, 27)},
        {"above an item at the bottom", QRect(900, 1058, 22, 22), QPoint(751, 454)},
        {"a click point", QRect(1800, 12, 1, 1), QPoint(1600, 24)},
        {"no item: top right", std::nullopt, QPoint(1584, 28)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPanel::placement(screen, available, c.item, size), c.expected) << c.what;
}

using MenuBarPanelTest = test::ViewModelFixture;

TEST_F(MenuBarPanelTest, HidesWhenAnotherWindowIsActivatedButNotForThePicker)
{
    MenuBarPanel panel(*viewModel, workspace, {});
    const QRect item(1897, 1, 22, 22);
    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActiveWindow(); }, 5000));
    EXPECT_EQ(panel.frameGeometry().top(), item.bottom() + 1 + 4);

    // The picker opened from the panel takes the activation; the panel stays.
    ContentPickerWindow picker(ShareableContent{}, ContentPickerConfiguration{},
                               std::make_shared<FakeScreenshotProvider>(), [](ContentFilterRef) {});
    picker.show();
    picker.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.isActiveWindow(); }, 5000));
    QTest::qWait(200);
    EXPECT_TRUE(panel.isVisible());
    picker.hide();

    panel.showUnder(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActiveWindow(); }, 5000));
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

using MenuBarLabelTest = test::ViewModelFixture;

TEST_F(MenuBarLabelTest, TrayWithoutLabelsShowsTheTimeInTheToolTipAndTheRecordingIcon)
{
    TrayItem item;
    ASSERT_EQ(item.kind(), TrayItem::Kind::systemTrayIcon);
    MenuBarLabel label(*viewModel, item);
    QSystemTrayIcon* icon = item.systemTrayIcon();
    const qint64 idleIcon = icon->icon().cacheKey();
    EXPECT_EQ(icon->toolTip(), "ravelt");

    choosePickerContent();
    start();
    EXPECT_EQ(icon->toolTip(), "Recording 00:00");
    EXPECT_NE(icon->icon().cacheKey(), idleIcon);
    now += std::chrono::seconds(65);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->toolTip() == "Recording 01:05"; }, 3000));

    QCoro::Task<> stopping = viewModel->stopRecording();
    EXPECT_EQ(icon->toolTip(), "ravelt") << "the icon, not the last time, while stopping";
    QCoro::waitFor(std::move(stopping));
    EXPECT_EQ(MenuBarLabel::widthTemplate(3599), "00:00");
    EXPECT_EQ(MenuBarLabel::widthTemplate(3600), "0:00:00");
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr), &free);
    return reply ? reply->atom : XCB_NONE;
}

// The tray's manager names the colour for its icons, as some trays do.
class TrayColors {
public:
    explicit TrayColors(const QColor& foreground)
    {
        m_connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
            xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, internAtom(m_connection, "_NET_SYSTEM_TRAY_S0")),
                nullptr),
            &free);
        m_manager = owner ? owner->owner : XCB_NONE;
        m_property = internAtom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
        const QRgba64 rgb = foreground.rgba64();
        uint32_t values[12] = {};
        for (int i = 0; i < 12; i += 3) {
            values[i] = rgb.red();
            values[i + 1] = rgb.green();
            values[i + 2] = rgb.blue();
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_manager, m_property, XCB_ATOM_CARDINAL, 32, 12,
                            values);
        xcb_flush(m_connection);
    }
    ~TrayColors()
    {
        xcb_delete_property(m_connection, m_manager, m_property);
        xcb_flush(m_connection);
    }
    bool hasManager() const { return m_manager != XCB_NONE; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_manager = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
};

} // namespace

TEST_F(MenuBarLabelTest, IconTakesTheColourTheTrayAsksFor)
{
    EXPECT_EQ(MenuBarLabel::iconColor(), QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    const TrayColors colors(QColor(250, 250, 250));
    ASSERT_TRUE(colors.hasManager());
    EXPECT_EQ(MenuBarLabel::iconColor(), QColor(250, 250, 250));

    TrayItem item;
    MenuBarLabel label(*viewModel, item);
    const QImage icon = item.systemTrayIcon()->icon().pixmap(24, 24).toImage();
    int light = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (const QColor pixel = icon.pixelColor(x, y); pixel.alpha() > 200)
                light += pixel.lightness() > 200 ? 1 : -1;
    EXPECT_GT(light, 0) << "drawn in the tray's light colour";
}
