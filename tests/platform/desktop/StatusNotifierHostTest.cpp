#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/TrayItem.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

// With a real StatusNotifierItem host (scripts/headless-desktop with RAVELT_TRAY=sni): a
// left click and the entry of the menu that a right-click pops up both reach ravelt, with the
// item's place for the panel.
TEST(StatusNotifierHostTest, ARealTraysClickAndRightClickMenuOpenThePanelAtTheItem)
{
    if (qEnvironmentVariable("RAVELT_TRAY") != QLatin1String("sni"))
        GTEST_SKIP() << "needs the StatusNotifierItem tray host of RAVELT_TRAY=sni";
    TrayItem item;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    item.setIcon(QIcon(pixmap));
    ASSERT_EQ(item.kind(), TrayItem::Kind::statusNotifierItem);
    const QRect bar = test::visibleWindowGeometry("xfce4-panel");
    ASSERT_FALSE(bar.isEmpty());
    // The host's only item sits at the right end of the bar.
    const QPoint icon(bar.right() - 10, bar.center().y());
    ASSERT_TRUE(test::waitForRootPixel(icon.x(), icon.y(), Qt::red, 40));

    QSignalSpy activations(&item, &TrayItem::activated);
    test::xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "1"});
    ASSERT_TRUE(activations.wait(5000));
    ASSERT_TRUE(item.geometry());
    EXPECT_TRUE(bar.contains(item.geometry()->topLeft())) << item.geometry()->x() << "," << item.geometry()->y();

    // The host builds its copy of the menu a while after it read the layout; a right-click
    // before that shows the host's own menu.
    QTest::qWait(3000);
    test::xdotool({"click", "3"});
    QTest::qWait(1000); // the host asks whether the menu needs updating and pops it up
    if (qEnvironmentVariableIsSet("RAVELT_SCREENSHOT"))
        test::runTool("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOT")});
    // The entry is chosen away from the item, as a person's pointer moves down to it.
    test::xdotool({"mousemove", "0", "500", "key", "Down", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 2; }, 5000));
    ASSERT_TRUE(item.geometry());
    EXPECT_TRUE(bar.contains(item.geometry()->topLeft())) << item.geometry()->x() << "," << item.geometry()->y();
}

} // namespace
} // namespace ravelt
