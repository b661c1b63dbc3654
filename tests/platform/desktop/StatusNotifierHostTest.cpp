#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/TrayItem.h"

#include <QImage>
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

namespace {

// What a tray bar shows at its right end, where the notification area is: how many pixels
// are of the item's red icon and how many are dark, as text on a light bar.
struct BarEnd {
    int red = 0;
    int dark = 0;
};

BarEnd barEnd(const QRect& bar)
{
    const QImage image = test::grabRoot(QRect(bar.right() - 200, bar.top(), 201, bar.height()));
    BarEnd end;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60)
                ++end.red;
            else if (pixel.lightness() < 100)
                ++end.dark;
        }
    }
    return end;
}

} // namespace

// With a real StatusNotifierItem host, on its bar: the icon while there is no label, the
// label's text while there is one (where the host shows labels: mate-panel), and the icon
// again once the label is gone. mate-panel puts a label on the icon's button, where even an
// empty one hides the icon.
TEST(StatusNotifierHostTest, TheIconShowsWithoutALabelAndTheTextWithOne)
{
    const QString tray = qEnvironmentVariable("RAVELT_TRAY");
    const QString barClass = tray == QLatin1String("mate") ? QStringLiteral("mate-panel")
                             : tray == QLatin1String("sni") ? QStringLiteral("xfce4-panel")
                                                            : QString();
    if (barClass.isEmpty())
        GTEST_SKIP() << "needs the StatusNotifierItem tray host of RAVELT_TRAY=sni or mate";
    const bool showsLabels = tray == QLatin1String("mate");
    TrayItem item;
    ASSERT_EQ(item.kind(), TrayItem::Kind::statusNotifierItem);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    item.setIcon(QIcon(pixmap));
    const QRect bar = test::visibleWindowGeometry(barClass);
    ASSERT_FALSE(bar.isEmpty());

    EXPECT_TRUE(QTest::qWaitFor([&] { return barEnd(bar).red > 100; }, 10000)) << "the icon, without a label";
    test::screenshot(QStringLiteral("host-idle"));
    // What is dark there besides a label: the bar's own handles and edges.
    const int darkOfTheBar = barEnd(bar).dark;

    item.setLabel(QStringLiteral("00:03"), QStringLiteral("00:00"));
    if (showsLabels)
        EXPECT_TRUE(QTest::qWaitFor([&] { return barEnd(bar).dark > darkOfTheBar + 20; }, 10000)) << "the label's text";
    else
        EXPECT_TRUE(QTest::qWaitFor([&] { return barEnd(bar).red > 100; }, 10000)) << "the icon";
    test::screenshot(QStringLiteral("host-label"));

    item.setLabel(QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return barEnd(bar).red > 100 && barEnd(bar).dark <= darkOfTheBar + 5; }, 10000))
        << "the icon again, without the text";
    test::screenshot(QStringLiteral("host-idle-again"));
}

} // namespace
} // namespace ravelt
