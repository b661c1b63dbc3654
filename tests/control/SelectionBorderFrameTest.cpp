// The selection border on a real X server: where it is, what it shows, and that it neither
// takes clicks nor the focus.
#include "control/SelectionBorderFrame.h"
#include "platform/core/Screen.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/WindowTraits.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Colour of the window under the border. The dark test takes half of each channel, so below 20, 45
// and 80.
const QColor below(40, 90, 160);

// A model rectangle whose top-left corner is at Qt's (x, y).
Rect areaAt(double x, double y, double width, double height)
{
    return Screen::fromQt(QRectF(x, y, width, height));
}

// Counts visible top-level widgets that delete themselves on close, which the tests take to be
// border panels.
int visibleBorderWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isVisible() && widget->testAttribute(Qt::WA_DeleteOnClose) ? 1 : 0;
    return count;
}

bool isWhite(QColor c)
{
    return c.red() > 230 && c.green() > 230 && c.blue() > 230;
}

bool isDark(QColor c)
{
    return c.red() < below.red() / 2 && c.green() < below.green() / 2 && c.blue() < below.blue() / 2;
}

// Opens a coloured window under the border and waits up to 5 s for X to report an active window,
// as a baseline for the focus checks. m_border is declared last, so it is destroyed before the
// window.
class SelectionBorderFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window = std::make_unique<ColourWindow>(QRect(50, 50, 500, 400), below);
        m_window->showAndWait();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([] { return WindowTraits::activeWindow() != 0; }, 5000));
    }

    std::unique_ptr<ColourWindow> m_window;
    SelectionBorderFrame m_border;
};

} // namespace

TEST_F(SelectionBorderFrameTest, StrokesLieTwoPointsOutsideTheAreaAndClicksPassThrough)
{
    const uint32_t active = WindowTraits::activeWindow();
    m_border.show(areaAt(100, 100, 200, 150));
    ASSERT_NE(m_border.panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_border.panel()));
    // The area grows by 8 on every side: 100 - 8 = 92, and 200 + 16 = 216.
    EXPECT_EQ(m_border.panel()->geometry(), QRect(92, 92, 216, 166));
    // An override-redirect window is left alone by the window manager.
    EXPECT_TRUE(isOverrideRedirect(uint32_t(m_border.panel()->winId())));

    // Along the left edge: the dark line covers pixels 97 and 98, the white dashes pixel 98;
    // the area itself (from 100) and the outside (96) show the window below.
    ASSERT_TRUE(QTest::qWaitFor([] { return isDark(rootPixel(97, 150)); }, 5000));
    int white = 0;
    int dark = 0;
    // Over 120 rows the dashes come out about 72 white and 48 dark, a 3:2 pattern; the tolerance
    // of 6 allows for where the dashes start.
    for (int y = 110; y < 230; ++y) {
        EXPECT_TRUE(isDark(rootPixel(97, y))) << y;
        const QColor dashes = rootPixel(98, y);
        white += isWhite(dashes) ? 1 : 0;
        dark += isDark(dashes) ? 1 : 0;
        EXPECT_EQ(rootPixel(96, y), below) << y;
        EXPECT_EQ(rootPixel(99, y), below) << y;
        EXPECT_EQ(rootPixel(100, y), below) << y;
    }
    EXPECT_NEAR(white, 72, 6);
    EXPECT_NEAR(dark, 48, 6);
    EXPECT_EQ(rootPixel(200, 175), below);
    // The stroke below the bottom edge, which ends at 100 + 150.
    EXPECT_TRUE(isDark(rootPixel(200, 252)));
    if (const QString folder = qEnvironmentVariable("RAVELT_SCREENSHOT_DIR"); !folder.isEmpty())
        grabRoot(QRect(50, 50, 500, 400)).save(QDir(folder).filePath("ravelt-border.png"));

    // A click on the stroke reaches the window below, which stays the active one.
    xdotool({"mousemove", "98", "150", "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->presses() == 1; }, 5000));
    EXPECT_EQ(WindowTraits::activeWindow(), active);
    EXPECT_EQ(QApplication::activeWindow(), m_window.get());

    m_border.hide();
    EXPECT_EQ(m_border.panel(), nullptr);
    // Waits until the stroke pixel shows the window below again.
    EXPECT_TRUE(waitForRootPixel(97, 150, below));
}

TEST_F(SelectionBorderFrameTest, ShowingTwiceLeavesOneBorderAroundTheSecondArea)
{
    // Hiding with nothing shown must leave no border window.
    m_border.hide();
    EXPECT_EQ(visibleBorderWindows(), 0);
    m_border.show(areaAt(100, 100, 200, 150));
    m_border.show(areaAt(200, 200, 100, 50));
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleBorderWindows(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_border.panel()));
    // The second area, 200, 200, 100, 50, grown by 8 on each side.
    EXPECT_EQ(m_border.panel()->geometry(), QRect(192, 192, 116, 66));
    // The first border's stroke is gone.
    EXPECT_TRUE(waitForRootPixel(97, 150, below));
    EXPECT_TRUE(QTest::qWaitFor([] { return isDark(rootPixel(197, 220)); }, 5000));
}

TEST_F(SelectionBorderFrameTest, AnEmptyAreaStillGetsASmallBorder)
{
    m_border.show(areaAt(300, 200, 0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_border.panel()));
    // With a zero-size area only the 8-point margins remain, so the panel is 16 by 16.
    EXPECT_EQ(m_border.panel()->geometry(), QRect(292, 192, 16, 16));
    EXPECT_TRUE(QTest::qWaitFor([] { return isDark(rootPixel(297, 200)); }, 5000));
    EXPECT_EQ(rootPixel(300, 200), below);
}
