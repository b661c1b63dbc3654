// The area-selection panels on a real X server, driven by real input (XTEST through xdotool),
// with what the server shows read back from the root window. The same tests run without and
// with a compositing manager, on one and on two monitors, and on scaled desktops; they place
// input in points, which land on the pixels under them.
#include "control/AreaSelectionOverlay.h"
#include "control/AreaSelectionView.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/WindowTraits.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QColor backdropColour(200, 120, 40);
const QColor dimmedColour(100, 60, 20);

struct Outcome {
    bool done = false;
    std::optional<AreaSelectionResult> result;
};

QCoro::Task<> awaitSelection(AreaSelectionOverlay& overlay, std::shared_ptr<Outcome> outcome)
{
    outcome->result = co_await overlay.present();
    outcome->done = true;
}

// Counts the releases of a key nobody uses, as a marker: once it arrived, every input event
// sent before it has been handled.
class MarkerCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift
            && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            ++count;
        return false;
    }
};

// For a person to look at: the whole screen, when RAVELT_SCREENSHOT_DIR names a folder.
void saveScreenshot(const QString& name)
{
    const QString folder = qEnvironmentVariable("RAVELT_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens())
        desktop |= Screen::pixelGeometry(screen);
    grabRoot(desktop).save(QDir(folder).filePath(name));
}

// A point in Qt's global coordinates as the X server's pixel, which input and the root window
// count in.
QPoint pixel(QPointF p)
{
    const QScreen* screen = QGuiApplication::screenAt(p.toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QPointF origin = screen->geometry().topLeft();
    return Screen::qtToPixels(QRectF(p, QSizeF()), origin, screen->devicePixelRatio()).topLeft().toPoint();
}

QString point(QPointF p)
{
    const QPoint at = pixel(p);
    return QString::number(at.x()) + " " + QString::number(at.y());
}

class AreaSelectionOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One per screen: on a scaled desktop Qt's screens leave gaps between them.
        for (QScreen* screen : QGuiApplication::screens()) {
            auto backdrop = std::make_unique<ColourWindow>(screen->geometry(), backdropColour);
            WindowTraits::makeScreenSaverLevel(backdrop.get());
            backdrop->showAndWait();
            backdrop->raise();
            m_backdrops.push_back(std::move(backdrop));
        }
        qApp->installEventFilter(&m_marker);
    }

    void TearDown() override
    {
        qApp->removeEventFilter(&m_marker);
        if (m_outcome && !m_outcome->done) {
            xdotool({"key", "Escape"});
            QTest::qWaitFor([&] { return m_outcome->done; }, 5000);
        }
    }

    // Starts a selection and waits until every screen's panel is up.
    void present()
    {
        m_outcome = std::make_shared<Outcome>();
        m_tasks.push_back(awaitSelection(m_overlay, m_outcome));
        waitForPanels();
    }

    void waitForPanels()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_overlay.overlayViews().size() == QGuiApplication::screens().size(); }, 5000));
        for (AreaSelectionView* view : m_overlay.overlayViews())
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        sync();
    }

    std::optional<AreaSelectionResult> waitForResult()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_outcome->done; }, 5000));
        return m_outcome->result;
    }

    // Waits until the panels have handled every input event sent so far. The marker key goes
    // to the panel holding the keyboard, so input that ends the selection is awaited by its
    // result instead: Qt may read the marker only after that panel is gone, and drops keys
    // addressed to a window it no longer has.
    void sync()
    {
        const int before = m_marker.count;
        xdotool({"key", "Shift_R"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_marker.count > before; }, 5000));
        QCoreApplication::processEvents();
    }

    // Input at points in Qt's global coordinates, sent to the pixels under them.
    void drag(QPointF from, QPointF to)
    {
        const QPointF middle = (from + to) / 2;
        xdotool(QString("mousemove %1 mousedown 1 mousemove %2 mousemove %3 mouseup 1")
                    .arg(point(from), point(middle), point(to))
                    .split(' '));
        sync();
    }

    void click(QPointF at, int repeat = 1)
    {
        sendClicks(at, repeat);
        sync();
    }

    std::optional<AreaSelectionResult> clickToEnd(QPointF at, int repeat = 1)
    {
        sendClicks(at, repeat);
        return waitForResult();
    }

    static void sendClicks(QPointF at, int repeat)
    {
        xdotool(QString("mousemove %1 click --repeat %2 --delay 80 1").arg(point(at)).arg(repeat).split(' '));
    }

    // The X server shows the pixel under point p dimmed, or as the backdrop.
    static bool showsDimmed(QPointF p) { return waitForRootPixel(pixel(p).x(), pixel(p).y(), dimmedColour, 8); }
    static bool showsUndimmed(QPointF p) { return waitForRootPixel(pixel(p).x(), pixel(p).y(), backdropColour, 8); }

    AreaSelectionView* view(int index) const { return m_overlay.overlayViews().value(index); }
    static QPointF origin(const QScreen* screen) { return screen->geometry().topLeft(); }

    std::vector<std::unique_ptr<ColourWindow>> m_backdrops;
    MarkerCounter m_marker;
    AreaSelectionOverlay m_overlay;
    std::shared_ptr<Outcome> m_outcome;
    std::vector<QCoro::Task<>> m_tasks;
};

// The contrast ratio of two colours as readability guidelines count it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far the button's label stands out of its plate on the screen: the plate is read beside
// the label, the label at its strongest pixel.
double labelContrastShown(const QPushButton* button)
{
    const QImage shot = grabRoot(QRect(pixel(button->mapToGlobal(QPointF())),
                                       pixel(button->mapToGlobal(QPointF(button->width(), button->height())))));
    const QColor plate = shot.pixelColor(shot.width() / 10, shot.height() / 2);
    double strongest = 1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = shot.width() / 5; x < shot.width() * 4 / 5; ++x)
            strongest = std::max(strongest, contrastRatio(shot.pixelColor(x, y), plate));
    return strongest;
}

bool keyboardAndPointerAreFree()
{
    return QTest::qWaitFor([] { return anotherClientCanGrabKeyboardAndPointer(); }, 5000);
}

} // namespace

TEST_F(AreaSelectionOverlayTest, AWindowClosedJustBeforeLeavesNoGhostInTheFrozenScreen)
{
    if (WindowTraits::compositorRunning())
        GTEST_SKIP() << "with a compositor the panels are translucent and freeze nothing";
    // As the tray panel is closed right before the area is drawn.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect panelRect(screen->geometry().topLeft() + QPoint(400, 60), QSize(320, 400));
    {
        ColourWindow panel(panelRect, Qt::red);
        WindowTraits::makeScreenSaverLevel(&panel);
        panel.showAndWait();
        panel.raise();
        const QPoint centre = pixel(panelRect.center());
        ASSERT_TRUE(waitForRootPixel(centre.x(), centre.y(), Qt::red));
    }
    present();
    const QImage frozen = view(0)->frozenScreen().toImage();
    const QPointF at = QPointF(panelRect.center() - screen->geometry().topLeft()) * screen->devicePixelRatio();
    EXPECT_TRUE(closeTo(frozen.pixelColor(at.toPoint()), backdropColour, 8)) << "no ghost of the closed window";
    xdotool({"key", "Escape"});
    EXPECT_EQ(waitForResult(), std::nullopt);
}

TEST_F(AreaSelectionOverlayTest, APressWithoutAMoveLeavesTheScreenUndimmed)
{
    present();
    const QPointF o = origin(QGuiApplication::primaryScreen()) + QPointF(300, 300);
    click(o);
    EXPECT_FALSE(view(0)->showsOverlay());
    EXPECT_TRUE(showsUndimmed(o));
    EXPECT_TRUE(showsUndimmed(o + QPointF(200, 200)));
    xdotool({"key", "Escape"});
    EXPECT_EQ(waitForResult(), std::nullopt);
}

TEST_F(AreaSelectionOverlayTest, ASmallDragDisappearsAnd24By24StaysWithItsButtons)
{
    present();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QPointF o = origin(primary) + QPointF(300, 300);
    drag(o, o + QPointF(30, 20));
    EXPECT_FALSE(view(0)->showsOverlay());
    EXPECT_EQ(view(0)->selectionRect(), Rect());
    EXPECT_TRUE(showsUndimmed(o + QPointF(100, 100)));

    drag(o, o + QPointF(24, 24));
    ASSERT_TRUE(view(0)->isAdjusting());
    ASSERT_NE(view(0)->confirmButton(), nullptr);
    EXPECT_TRUE(view(0)->confirmButton()->isVisible());
    EXPECT_TRUE(view(0)->cancelButton()->isVisible());
    EXPECT_TRUE(showsDimmed(o + QPointF(-100, -100)));
    saveScreenshot("ravelt-area-24.png");

    // The buttons sit over the selection's centre, Confirm above Cancel.
    const QRect confirm(view(0)->confirmButton()->mapToGlobal(QPoint()), view(0)->confirmButton()->size());
    const QRect cancel(view(0)->cancelButton()->mapToGlobal(QPoint()), view(0)->cancelButton()->size());
    EXPECT_EQ(confirm.width(), 120);
    EXPECT_EQ(confirm.height(), 36);
    EXPECT_EQ(cancel.top() - confirm.bottom() - 1, 8);
    EXPECT_NEAR(confirm.united(cancel).center().x(), o.x() + 12, 1);
    EXPECT_NEAR(confirm.united(cancel).center().y(), o.y() + 12, 1);

    const auto result = clickToEnd(confirm.center());
    ASSERT_TRUE(result);
    const double height = primary->geometry().height();
    EXPECT_EQ(result->screenRect, Rect(o.x(), height - o.y() - 24, 24, 24));
    EXPECT_EQ(result->screen.name, primary->name());
    EXPECT_TRUE(m_overlay.overlayViews().isEmpty());
    EXPECT_TRUE(keyboardAndPointerAreFree());
    EXPECT_TRUE(showsUndimmed(o + QPointF(-100, -100)));
}

TEST_F(AreaSelectionOverlayTest, AnEdgeHandleDraggedPastTheOppositeEdgeLeaves24Points)
{
    present();
    const QPointF o = origin(QGuiApplication::primaryScreen()) + QPointF(400, 300);
    drag(o, o + QPointF(200, 100));
    ASSERT_TRUE(view(0)->isAdjusting());
    const Rect before = view(0)->selectionRect();
    // The cursor tells what a press would do: resize by a handle, move inside, draw outside
    // (the buttons over the centre have their own).
    const struct {
        QPointF at;
        Qt::CursorShape shape;
    } cursors[] = {{o, Qt::SizeFDiagCursor},           {o + QPointF(200, 0), Qt::SizeBDiagCursor},
                   {o + QPointF(100, 0), Qt::SizeVerCursor}, {o + QPointF(0, 50), Qt::SizeHorCursor},
                   {o + QPointF(20, 20), Qt::OpenHandCursor}, {o + QPointF(20, 150), Qt::CrossCursor}};
    for (const auto& c : cursors) {
        xdotool(QString("mousemove %1").arg(point(c.at)).split(' '));
        sync();
        EXPECT_EQ(view(0)->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
    // The top handle, dragged down 150 points past the bottom edge.
    drag(o + QPointF(100, 0), o + QPointF(100, 250));
    const Rect after = view(0)->selectionRect();
    EXPECT_EQ(after, Rect(before.x(), before.y(), 200, 24));
    EXPECT_TRUE(view(0)->isAdjusting());
    // Left of the buttons: inside the selection the screen shows as it is, above it dimmed.
    EXPECT_TRUE(showsUndimmed(o + QPointF(10, 90)));
    EXPECT_TRUE(showsDimmed(o + QPointF(10, 60)));
    saveScreenshot("ravelt-area-resized.png");

    xdotool({"key", "Return"});
    const auto result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenRect.size, (Size{200, 24}));
    EXPECT_TRUE(keyboardAndPointerAreFree());
}

TEST_F(AreaSelectionOverlayTest, ADoubleClickKeypadEnterAndReturnWhileDrawingConfirm)
{
    present();
    const QPointF o = origin(QGuiApplication::primaryScreen()) + QPointF(200, 200);
    drag(o, o + QPointF(100, 80));
    auto result = clickToEnd(o + QPointF(50, 40), 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenRect.size, (Size{100, 80}));

    present();
    drag(o, o + QPointF(60, 50));
    xdotool({"key", "KP_Enter"});
    result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenRect.size, (Size{60, 50}));

    // Return confirms a rectangle that is still being drawn.
    present();
    xdotool(QString("mousemove %1 mousedown 1 mousemove %2").arg(point(o), point(o + QPointF(40, 30))).split(' '));
    sync();
    xdotool({"key", "Return"});
    result = waitForResult();
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenRect.size, (Size{40, 30}));
}

TEST_F(AreaSelectionOverlayTest, TheSizeLabelCountsPixelsAtScaleFactor2)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary->devicePixelRatio() != 2)
        GTEST_SKIP() << "runs with QT_SCALE_FACTOR=2";
    present();
    // 201 by 100 pixels are 100.5 by 50 points.
    xdotool({"mousemove", "200", "200", "mousedown", "1", "mousemove", "300", "250", "mousemove", "401", "300"});
    sync();
    EXPECT_EQ(view(0)->sizeLabelText(), "202 x 100");
    xdotool({"mouseup", "1"});
    sync();
    EXPECT_EQ(view(0)->sizeLabelText(), "202 x 100");
    // The label's dark pill starts 8 points (16 pixels) below the selection; its left padding
    // shows below the Cancel button, whose bottom is 15 points below the selection.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QColor pill = rootPixel(232, 350);
            return pill.red() < dimmedColour.red() / 2 && pill.green() < dimmedColour.green() / 2;
        },
        5000));
    saveScreenshot("ravelt-area-label-2x.png");
}

TEST_F(AreaSelectionOverlayTest, AFullHeightAreasButtonsAndSizeLabelReadOnAWhiteAndOnABlackScreen)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double height = primary->geometry().height();
    for (const QColor background : {QColor(Qt::white), QColor(Qt::black)}) {
        SCOPED_TRACE(background.name().toStdString());
        ColourWindow backdrop(primary->geometry(), background);
        WindowTraits::makeScreenSaverLevel(&backdrop);
        backdrop.showAndWait();
        backdrop.raise();
        present();
        const QPointF top = origin(primary) + QPointF(300, 0);
        drag(top, top + QPointF(300, height - 1));
        ASSERT_NE(view(0)->confirmButton(), nullptr);
        saveScreenshot("ravelt-area-full-height-on-" + background.name().mid(1) + ".png");
        for (const QPushButton* button : {view(0)->confirmButton(), view(0)->cancelButton()}) {
            double shown = 0;
            QTest::qWaitFor([&] { return (shown = labelContrastShown(button)) >= 4.5; }, 3000);
            EXPECT_GE(shown, 4.5) << button->text().toStdString();
        }
        // With no room above or below, the label shows inside the area, 8 points over its
        // bottom edge: its middle row, across the label's centre, stands out of the screen.
        const QPoint row = pixel(top + QPointF(150, height - 1 - 8 - 13));
        const QImage strip = grabRoot(QRect(row - QPoint(20, 0), QSize(40, 1)));
        double strongest = 1;
        for (int x = 0; x < strip.width(); ++x)
            strongest = std::max(strongest, contrastRatio(strip.pixelColor(x, 0), background));
        EXPECT_GE(strongest, 4.5) << "the size label shows at the area's bottom";
        xdotool({"key", "Escape"});
        EXPECT_EQ(waitForResult(), std::nullopt);
    }
}

TEST_F(AreaSelectionOverlayTest, EscapeOnAnyScreenRemovesEveryPanel)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype pressed = -1; pressed < screens.size(); ++pressed) {
        SCOPED_TRACE(pressed);
        present();
        // A press moves the keys to the pressed screen's panel.
        if (pressed >= 0)
            click(origin(screens[pressed]) + QPointF(50, 50));
        xdotool({"key", "Escape"});
        EXPECT_EQ(waitForResult(), std::nullopt);
        EXPECT_TRUE(m_overlay.overlayViews().isEmpty());
        EXPECT_TRUE(keyboardAndPointerAreFree());
        for (QScreen* screen : screens)
            EXPECT_TRUE(showsUndimmed(origin(screen) + QPointF(10, 10)));
    }
}

// Where a screen's size in points is rounded (2560 pixels at 1.5 are 1706.67 points), its panel
// still covers its pixels and not one more, which would reach onto the next screen.
TEST_F(AreaSelectionOverlayTest, EachPanelCoversExactlyTheScreensPixels)
{
    present();
    drag(QPointF(100, 100), QPointF(500, 400));
    saveScreenshot("ravelt-area-on-whole-pixels.png");
    for (AreaSelectionView* panel : m_overlay.overlayViews())
        EXPECT_EQ(serverGeometry(uint32_t(panel->winId())), Screen::pixelGeometry(panel->screen().qScreen()))
            << qPrintable(panel->screen().name);
}

TEST_F(AreaSelectionOverlayTest, ConfirmingOnTheSecondMonitorGivesTheGlobalRectangle)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2)
        GTEST_SKIP() << "runs with RAVELT_MONITORS=2";
    QScreen* primary = QGuiApplication::primaryScreen();
    QScreen* second = screens[0] == primary ? screens[1] : screens[0];
    present();

    // A selection on the first screen is cleared when drawing starts on the second.
    const QPointF first = origin(primary) + QPointF(100, 100);
    drag(first, first + QPointF(200, 200));
    EXPECT_TRUE(showsDimmed(first + QPointF(300, 300)));

    // View-local (100, 200, 300, 400) in the model: its top edge is 600 points from the bottom.
    const double height = second->geometry().height();
    const QPointF topLeft = origin(second) + QPointF(100, height - 600);
    drag(topLeft, topLeft + QPointF(300, 400));
    EXPECT_FALSE(view(0)->showsOverlay());
    EXPECT_TRUE(showsUndimmed(first + QPointF(300, 300)));
    EXPECT_TRUE(showsDimmed(origin(second) + QPointF(20, 20)));
    saveScreenshot("ravelt-area-two-monitors.png");

    xdotool({"key", "Return"});
    const auto result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenRect, Rect(second->geometry().x() + 100, 200, 300, 400));
    EXPECT_EQ(result->screen.name, second->name());
}

TEST_F(AreaSelectionOverlayTest, ASecondPresentEndsTheFirstWithoutAResult)
{
    present();
    const auto first = m_outcome;
    const QPointF o = origin(QGuiApplication::primaryScreen()) + QPointF(100, 100);
    drag(o, o + QPointF(300, 300));
    EXPECT_TRUE(showsDimmed(o + QPointF(400, 400)));
    present();
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->done; }, 5000));
    EXPECT_EQ(first->result, std::nullopt);
    EXPECT_EQ(m_overlay.overlayViews().size(), QGuiApplication::screens().size());
    // The new panels show the screen as it is, not the earlier panels' dimming.
    EXPECT_TRUE(showsUndimmed(o + QPointF(400, 400)));

    drag(o, o + QPointF(50, 50));
    xdotool({"key", "Return"});
    const auto result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenRect.size, (Size{50, 50}));
    EXPECT_TRUE(keyboardAndPointerAreFree());
}

TEST_F(AreaSelectionOverlayTest, ARemovedScreenEndsTheSelectionWithoutAResult)
{
    if (QGuiApplication::screens().size() < 2 || !runTool("xrandr", {"--listmonitors"}).contains("RIGHT"))
        GTEST_SKIP() << "runs with RAVELT_MONITORS=2";
    const QString right = runTool("xrandr", {"--listmonitors"}).section("RIGHT ", 1, 1).section(' ', 0, 0);
    present();
    runTool("xrandr", {"--delmonitor", "RIGHT"});
    EXPECT_EQ(waitForResult(), std::nullopt);
    EXPECT_TRUE(m_overlay.overlayViews().isEmpty());
    EXPECT_TRUE(keyboardAndPointerAreFree());
    runTool("xrandr", {"--setmonitor", "RIGHT", right, "none"});
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::screens().size() == 2; }, 5000));
}

TEST_F(AreaSelectionOverlayTest, AnOverlayDestroyedWhilePendingResumesItsCallerWithoutAResult)
{
    auto overlay = std::make_unique<AreaSelectionOverlay>();
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<> task = awaitSelection(*overlay, outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->overlayViews().isEmpty(); }, 5000));
    overlay.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 5000));
    EXPECT_EQ(outcome->result, std::nullopt);
    EXPECT_TRUE(keyboardAndPointerAreFree());
    EXPECT_TRUE(showsUndimmed(QPointF(10, 10)));
}
