// Where the tray item's panel and the recording overlay open, driven by a tray host over the
// private session bus and real input, on a desktop with a bar at the bottom.
#include "control/ViewModelFixture.h"
#include "menubar/MenuBarExtra.h"
#include "menubar/MenuBarPanel.h"
#include "platform/core/Screen.h"
#include "platform/desktop/DockWindows.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/FakeStatusNotifierWatcher.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/TrayItem.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdlib>

using namespace ravelt;

namespace {

using MenuBarExtraTest = test::ViewModelFixture;

// Where the server shows a window, in root pixels.
QRect serverFrame(const QWidget* window)
{
    return QRect(test::serverPosition(uint32_t(window->winId())), window->size() * window->devicePixelRatio());
}

// Shows an icon in the XEmbed tray and waits until the tray has embedded it; true once it lies
// in the tray.
bool embedIcon(TrayItem& item)
{
    item.setIcon(QIcon(QPixmap(22, 22)));
    return QTest::qWaitFor(
        [&] {
            const std::optional<QRect> geometry = item.geometry();
            return geometry && DockWindows::read().frameAt(geometry->center());
        },
        10000);
}

} // namespace

// The bar is known only by its strut, as on i3; the host names its clicks in logical points, as
// xfce4-panel does at GDK_SCALE=2 (the desktop's ratio here).
TEST_F(MenuBarExtraTest, AClickOnTheIconOpensThePanelAtItClearOfTheBarAndASecondClickClosesIt)
{
    if (FakeBusService::isActivatable("org.kde.StatusNotifierWatcher"))
        GTEST_SKIP() << "the bus would start a real tray watcher";
    FakeStatusNotifierWatcher host;
    QStringList actions;
    MenuBarView::Actions callbacks;
    callbacks.quit = [&] { actions << "quit"; };
    MenuBarExtra extra(*viewModel, workspace, callbacks);
    viewModel->recordingOverlay().setStatusItemLocator(&extra);
    ASSERT_EQ(extra.trayItem().kind(), TrayItem::Kind::statusNotifierItem);
    const QString service = extra.trayItem().statusNotifierItem()->serviceName();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.registeredItems() == QStringList{service}; }, 5000));

    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen->devicePixelRatio();
    const QRect pixels = Screen::pixelGeometry(screen);
    const test::StrutBar bar(QRect(pixels.left(), pixels.bottom() + 1 - 48, pixels.width(), 48), Qt::darkBlue);
    const QPoint icon(pixels.right() - 40, bar.pixels().center().y());
    test::xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y())});
    auto click = [&] { return host.activateItem(service, qRound(icon.x() / ratio), qRound(icon.y() / ratio)); };

    MenuBarPanel& panel = extra.panel();
    ASSERT_TRUE(click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    QTest::qWait(300); // the window manager's placement
    const QRect frame = serverFrame(&panel);
    EXPECT_TRUE(pixels.contains(frame)) << "wholly on the screen";
    EXPECT_LT(frame.bottom(), bar.pixels().top()) << "clear of the bar";
    EXPECT_GE(frame.bottom(), bar.pixels().top() - 12 * ratio) << "right above it";
    EXPECT_TRUE(frame.left() <= icon.x() && icon.x() <= frame.right()) << "at the icon";

    // A second click on the icon closes the panel: it lands on nothing of the panel.
    test::xdotool({"click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000));
    QTest::qWait(500);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(actions.isEmpty());
    // So does the host's, where it is the host that sees the click.
    ASSERT_TRUE(click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    QTest::qWait(300); // the window manager's placement
    EXPECT_EQ(serverFrame(&panel), frame) << "where it opened before";
    ASSERT_TRUE(click());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000));

    // The overlay that comes once content is chosen opens at the icon, within the work area.
    choosePickerContent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay() && overlay()->isVisible(); }, 5000));
    QTest::qWait(300);
    const QRect overlayFrame = serverFrame(overlay());
    EXPECT_TRUE(pixels.contains(overlayFrame));
    EXPECT_LT(overlayFrame.bottom(), bar.pixels().top());
    EXPECT_TRUE(overlayFrame.left() <= icon.x() && icon.x() <= overlayFrame.right());
    viewModel->recordingOverlay().setStatusItemLocator(nullptr);
}

// A real XEmbed tray (trayer at the top; i3bar at the bottom with RAVELT_WM=i3, where i3 frames
// the panel and sets no work area): real clicks on ravelt's icon open the panel beside the
// tray, at the icon and wholly on the screen, in the same place every time, and close it again.
TEST_F(MenuBarExtraTest, ARealTraysIconOpensThePanelBesideTheTrayAndASecondClickClosesIt)
{
    QStringList actions;
    MenuBarView::Actions callbacks;
    callbacks.quit = [&] { actions << "quit"; };
    MenuBarExtra extra(*viewModel, workspace, callbacks);
    if (extra.trayItem().kind() != TrayItem::Kind::systemTrayIcon)
        GTEST_SKIP() << "needs an XEmbed tray";
    ASSERT_TRUE(embedIcon(extra.trayItem()));
    const QRect item = *extra.trayItem().geometry();
    const QScreen* screen = QGuiApplication::screenAt(item.center());
    ASSERT_TRUE(screen);
    const double ratio = screen->devicePixelRatio();
    const QRect pixels = Screen::pixelGeometry(screen);
    const QPoint icon = Screen::pixelsOfQt(QRectF(item)).center();
    const std::optional<QRect> tray = DockWindows::read().frameAt(item.center());
    ASSERT_TRUE(tray);
    const QRect trayPixels = Screen::pixelsOfQt(QRectF(*tray));

    MenuBarPanel& panel = extra.panel();
    std::optional<QRect> first;
    for (int opening = 0; opening < 2; ++opening) {
        test::xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "1"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000)) << opening;
        QTest::qWait(300); // the window manager's placement
        const QRect frame = serverFrame(&panel);
        EXPECT_TRUE(pixels.contains(frame)) << "wholly on the screen";
        EXPECT_FALSE(frame.intersects(trayPixels)) << "clear of the tray";
        const int gap = frame.top() > trayPixels.bottom() ? frame.top() - trayPixels.bottom()
                                                          : trayPixels.top() - frame.bottom();
        EXPECT_LE(gap, 12 * ratio) << "beside it";
        EXPECT_TRUE(frame.left() <= icon.x() && icon.x() <= frame.right()) << "at the icon";
        if (first)
            EXPECT_EQ(frame, *first) << "where it opened before";
        else
            test::screenshot("xembed-tray-panel-" + qEnvironmentVariable("RAVELT_WM", "openbox"));
        first = frame;

        test::xdotool({"click", "1"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000)) << "a second click closes it";
        QTest::qWait(500);
    }
    EXPECT_TRUE(actions.isEmpty());
}

// A real StatusNotifierItem host (xfce4-panel: RAVELT_TRAY=sni, a bar along the top, or with
// RAVELT_TRAY_EDGE=left or right upright along that side, anchored in the top corner, as Xfce's
// deskbar): a click on ravelt's icon opens the panel beside the host's panel at the icon, and so
// does the overlay that comes once content is chosen.
TEST_F(MenuBarExtraTest, ARealStatusNotifierHostsIconOpensThePanelAndTheOverlayBesideItsBar)
{
    if (qEnvironmentVariable("RAVELT_TRAY") != QLatin1String("sni"))
        GTEST_SKIP() << "needs the StatusNotifierItem tray host of RAVELT_TRAY=sni";
    MenuBarExtra extra(*viewModel, workspace, {});
    viewModel->recordingOverlay().setStatusItemLocator(&extra);
    ASSERT_EQ(extra.trayItem().kind(), TrayItem::Kind::statusNotifierItem);
    QPixmap red(32, 32);
    red.fill(Qt::red);
    extra.trayItem().setIcon(QIcon(red));
    const QRect bar = test::visibleWindowGeometry("xfce4-panel");
    ASSERT_FALSE(bar.isEmpty());
    // The icon is where the host's panel shows red.
    QRect icon;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shown = test::grabRoot(bar);
            icon = QRect();
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (test::closeTo(shown.pixelColor(x, y), Qt::red, 40))
                        icon |= QRect(bar.topLeft() + QPoint(x, y), QSize(1, 1));
            return icon.width() >= 8;
        },
        10000));
    const double ratio = QGuiApplication::screenAt(Screen::qtOfPixel(icon.center()).toPoint())->devicePixelRatio();
    const bool upright = bar.height() > bar.width();
    const auto besideTheIcon = [&](const QRect& frame, const char* what) {
        EXPECT_FALSE(frame.intersects(bar)) << what << ": clear of the host's panel";
        if (upright) {
            const int gap = frame.left() > bar.right() ? frame.left() - bar.right() : bar.left() - frame.right();
            EXPECT_LE(gap, 12 * ratio) << what << ": beside it";
            EXPECT_TRUE(frame.top() <= icon.center().y() && icon.center().y() <= frame.bottom()) << what << ": at the icon";
        } else {
            EXPECT_LE(frame.top() - bar.bottom(), 12 * ratio) << what << ": under it";
            EXPECT_TRUE(frame.left() <= icon.center().x() && icon.center().x() <= frame.right()) << what << ": at the icon";
        }
    };

    MenuBarPanel& panel = extra.panel();
    test::xdotool({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.holdsInput(); }, 10000));
    QTest::qWait(300); // the window manager's placement
    const QString shot = "xfce4-panel-" + qEnvironmentVariable("RAVELT_TRAY_EDGE", "top");
    test::screenshot(shot + "-panel");
    besideTheIcon(serverFrame(&panel), "the panel");

    choosePickerContent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay() && overlay()->isVisible() && !panel.isVisible(); }, 5000));
    QTest::qWait(300);
    test::screenshot(shot + "-overlay");
    besideTheIcon(serverFrame(overlay()), "the overlay");
    viewModel->recordingOverlay().setStatusItemLocator(nullptr);
}

// Two monitors with the tray on the right one, which is not the primary (RAVELT_MONITORS=2
// RAVELT_TRAY_MONITOR=right): whatever is chosen on the icon's monitor (its display, a window or
// an application there, an area drawn on it) has the overlay open at the icon; what is chosen on
// the other monitor has it open at that monitor's top right.
TEST_F(MenuBarExtraTest, OnTwoMonitorsTheOverlayOpensOnTheMonitorOfWhatWasChosen)
{
    if (QGuiApplication::screens().size() != 2)
        GTEST_SKIP() << "needs two monitors";
    MenuBarExtra extra(*viewModel, workspace, {});
    if (extra.trayItem().kind() != TrayItem::Kind::systemTrayIcon)
        GTEST_SKIP() << "needs an XEmbed tray";
    viewModel->recordingOverlay().setStatusItemLocator(&extra);
    ASSERT_TRUE(embedIcon(extra.trayItem()));
    const QRect item = *extra.trayItem().geometry();
    QScreen* iconScreen = QGuiApplication::screenAt(item.center());
    ASSERT_TRUE(iconScreen);
    QScreen* otherScreen = QGuiApplication::screens().at(QGuiApplication::screens().indexOf(iconScreen) == 0 ? 1 : 0);
    const QPoint icon = Screen::pixelsOfQt(QRectF(item)).center();
    const QRect tray = Screen::pixelsOfQt(QRectF(*DockWindows::read().frameAt(item.center())));

    const auto displayOf = [](const QScreen* screen) {
        const Screen model = *Screen::fromQScreen(screen);
        return ShareableDisplay{model.displayNumber, model.frame, model.scaleFactor, model.name};
    };
    const ShareableDisplay iconDisplay = displayOf(iconScreen), otherDisplay = displayOf(otherScreen);
    capture.shareableContent->content.displays = {iconDisplay, otherDisplay};
    const ShareableApplication application{QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), 4242};
    ShareableWindow window;
    window.windowID = 4242;
    window.owningApplication = application;
    window.frame = Rect(iconDisplay.frame.midX() - 200, iconDisplay.frame.midY() - 150, 400, 300);
    window.isOnScreen = true;
    const Rect area(iconDisplay.frame.minX() + 100, iconDisplay.frame.minY() + 100, 300, 200);

    struct Case {
        const char* what;
        std::function<void()> choose;
        QScreen* screen;
    };
    const Case cases[] = {
        {"the icon's display", [&] { capture.picker->choose(ContentFilter::display(iconDisplay)); }, iconScreen},
        {"a window there", [&] { capture.picker->choose(ContentFilter::window(window, iconDisplay)); }, iconScreen},
        {"an application there",
         [&] { capture.picker->choose(ContentFilter::application(iconDisplay, {application})); }, iconScreen},
        {"an area drawn there",
         [&] {
             nextArea = AreaSelectionResult{area, *Screen::fromQScreen(iconScreen)};
             QCoro::waitFor(viewModel->startAreaSelection());
         },
         iconScreen},
        {"the other display", [&] { capture.picker->choose(ContentFilter::display(otherDisplay)); }, otherScreen},
    };
    for (const Case& c : cases) {
        c.choose();
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay() && overlay()->isVisible(); }, 5000)) << c.what;
        QTest::qWait(300); // the window manager's placement
        const QRect frame = serverFrame(overlay());
        const QRect pixels = Screen::pixelGeometry(c.screen);
        EXPECT_TRUE(pixels.contains(frame)) << c.what << ": on its monitor";
        const double ratio = c.screen->devicePixelRatio();
        if (c.screen == iconScreen) {
            EXPECT_TRUE(frame.left() <= icon.x() && icon.x() <= frame.right()) << c.what << ": at the icon";
            EXPECT_GT(frame.top(), tray.bottom()) << c.what;
            EXPECT_LE(frame.top() - tray.bottom(), 12 * ratio) << c.what << ": under the tray";
        } else {
            EXPECT_NEAR(frame.right(), pixels.right() - 16 * ratio, 2 * ratio) << c.what << ": at its top right";
            EXPECT_LE(frame.top() - pixels.top(), 40 * ratio) << c.what << ": at its top right";
        }
        if (c.screen == iconScreen && std::string(c.what) == "the icon's display")
            test::screenshot("two-monitors-overlay-right-display");
        viewModel->recordingOverlay().hide();
    }
    viewModel->recordingOverlay().setStatusItemLocator(nullptr);
}

namespace {

// How many of the pixels the server shows in rect stand out from its corners' colour, which is
// the tray's own around the icon: they differ from it by at least a third of the range in
// some channel.
int pixelsStandingOut(const QRect& rect)
{
    const QImage image = test::grabRoot(rect);
    const QColor background = image.pixelColor(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::max({std::abs(pixel.red() - background.red()), std::abs(pixel.green() - background.green()),
                          std::abs(pixel.blue() - background.blue())}) >= 85)
                ++count;
        }
    }
    return count;
}

} // namespace

// A real XEmbed tray that names no colours for its icons, light (trayer) or dark (tint2's
// stock panel): ravelt's icon stands out from it, idle and recording. (With RAVELT_SCREENSHOTS
// set, also on StatusNotifierItem hosts, shots of the tray idle and recording are saved there.)
TEST_F(MenuBarExtraTest, TheIconStandsOutFromATrayOfAnyColourIdleAndRecording)
{
    MenuBarExtra extra(*viewModel, workspace, {});
    const bool embedded = extra.trayItem().kind() == TrayItem::Kind::systemTrayIcon;
    std::optional<QRect> icon;
    if (embedded) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::optional<QRect> geometry = extra.trayItem().geometry();
                return geometry && DockWindows::read().frameAt(geometry->center());
            },
            10000));
        icon = Screen::pixelsOfQt(QRectF(*extra.trayItem().geometry()));
    }
    QTest::qWait(1000); // the tray's drawing
    test::screenshot(QStringLiteral("tray-idle"));
    // The drawing covers about a third of its square; one the colour of the tray, none.
    const auto enough = [&] { return icon->width() * icon->height() / 10; };
    if (icon)
        EXPECT_GE(pixelsStandingOut(*icon), enough()) << "idle";

    choosePickerContent();
    start();
    ASSERT_EQ(viewModel->state(), RecorderViewModel::RecordingState::recording);
    now += std::chrono::seconds(3);
    QTest::qWait(1500); // a tick of the duration and the tray's drawing
    test::screenshot(QStringLiteral("tray-recording"));
    if (icon)
        EXPECT_GE(pixelsStandingOut(*icon), enough()) << "recording";
    stop();
}
