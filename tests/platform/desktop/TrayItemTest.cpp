/*
 * Tests TrayItem, which shows the application's tray icon either as a StatusNotifierItem on the
 * session bus or, when no watcher is there, as a QSystemTrayIcon. A FakeStatusNotifierWatcher owns
 * the watcher name so the tests can read the item's properties, its label signals and its
 * registration, and can click it. The item switches between the two kinds as a watcher appears and
 * goes. A static clickPixel turns a host's click point into root pixels. The last test needs a
 * real tray in the desktop and clicks it with xdotool.
 */
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/FakeStatusNotifierWatcher.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/TrayItem.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

// A 24 by 24 square inset by 4 pixels on a transparent 32 by 32 pixmap, so the centre pixel has
// the colour and the border is transparent.
QIcon squareIcon(QColor colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(4, 4, 24, 24, colour);
    return QIcon(pixmap);
}

// The IconPixmap property arrives wrapped in a QDBusArgument and is read with the streaming
// operator that StatusNotifierIconPixmaps provides.
StatusNotifierIconPixmaps pixmapsOf(const QVariant& value)
{
    StatusNotifierIconPixmaps pixmaps;
    value.value<QDBusArgument>() >> pixmaps;
    return pixmaps;
}

TEST(TrayItemTest, StatusNotifierItemRegistersShowsItsLabelAndIsClicked)
{
    // The fake has to own the watcher name itself, so the test cannot run if the bus could start a
    // real watcher under that name.
    if (FakeBusService::isActivatable("org.kde.StatusNotifierWatcher"))
        GTEST_SKIP() << "the bus would start a real tray watcher";
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    TrayItem item;
    ASSERT_EQ(item.kind(), TrayItem::Kind::statusNotifierItem);
    EXPECT_TRUE(item.showsLabel());
    EXPECT_EQ(item.systemTrayIcon(), nullptr);
    const QString service = item.statusNotifierItem()->serviceName();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registeredItems() == QStringList{service}; }, 5000));

    item.setIcon(squareIcon(Qt::red));
    const auto pixmaps = pixmapsOf(watcher.itemProperty(service, "IconPixmap"));
    ASSERT_FALSE(pixmaps.isEmpty());
    const auto& small = pixmaps.first();
    // Four bytes per pixel, so a 32 by 32 entry holds 4096 bytes.
    EXPECT_EQ(small.bytes.size(), small.width * small.height * 4);
    // ARGB in network order: the middle pixel is opaque red.
    const int middle = (small.height / 2 * small.width + small.width / 2) * 4;
    // For a 32 by 32 entry the middle pixel is at row 16, column 16, byte offset (16 * 32 + 16) *
    // 4 = 2112, inside the square that covers pixels 4 to 27.
    EXPECT_EQ(small.bytes.mid(middle, 4), QByteArray("\xff\xff\x00\x00", 4));
    EXPECT_EQ(watcher.itemProperty(service, "Id").toString(), QStringLiteral("ravelt"));
    EXPECT_EQ(watcher.itemProperty(service, "Status").toString(), QStringLiteral("Active"));

    // No text, no label: a host that puts even an empty label on the icon's button hides the icon.
    EXPECT_FALSE(watcher.itemProperties(service).contains("XAyatanaLabel"));
    // The label must be missing altogether, not merely empty.
    EXPECT_FALSE(watcher.itemProperty(service, "XAyatanaLabel").isValid());
    EXPECT_TRUE(watcher.itemProperties(service).contains("IconPixmap"));

    QSignalSpy labels(&watcher, &FakeStatusNotifierWatcher::labelChanged);
    item.setLabel(QStringLiteral("00:05"), QStringLiteral("00:00"));
    // Each labelChanged from the fake carries the label and its guide, so one emission stands for
    // one label update sent to hosts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return labels.count() == 1; }, 5000));
    EXPECT_EQ(labels.first(), (QVariantList{"00:05", "00:00"}));
    EXPECT_EQ(watcher.itemProperty(service, "XAyatanaLabel").toString(), QStringLiteral("00:05"));
    EXPECT_EQ(watcher.itemProperties(service).value("XAyatanaLabelGuide").toString(), QStringLiteral("00:00"));

    // A host keeps the last label it was sent: the item comes back under a new name, which
    // hosts read afresh, without a label, and the old name goes.
    item.setLabel(QString());
    // Clearing the label makes the item take a new service name instead of sending an empty label.
    const QString renamed = item.statusNotifierItem()->serviceName();
    EXPECT_NE(renamed, service);
    // The watcher's list is expected to hold the old name and the new one, in that order, while
    // the bus no longer has the old name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registeredItems() == QStringList{service, renamed}; }, 5000));
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value());
    const QVariantMap properties = watcher.itemProperties(renamed);
    EXPECT_FALSE(properties.contains("XAyatanaLabel"));
    EXPECT_FALSE(pixmapsOf(properties.value("IconPixmap")).isEmpty());
    // Gives any late label signal time to arrive before the count is checked.
    QTest::qWait(200);
    EXPECT_EQ(labels.count(), 1) << "no empty label is sent";

    QSignalSpy activations(&item, &TrayItem::activated);
    EXPECT_FALSE(item.geometry());
    // A host activation at (1900, 12) becomes a 1 by 1 geometry at that point, which is where the
    // panel is then placed.
    ASSERT_TRUE(watcher.activateItem(renamed, 1900, 12));
    EXPECT_EQ(activations.count(), 1);
    EXPECT_EQ(item.geometry(), QRect(1900, 12, 1, 1));
}

// Hosts name a click's point in root pixels or in their toolkit's logical units; the pointer,
// on the icon at a click, tells which.
TEST(TrayItemTest, AHostsClickPointIsTakenInTheUnitsThatPutItAtThePointer)
{
    // Candidate factors from the host's units to root pixels; a factor of 1 is the reading of root
    // pixels.
    const QList<double> scales{1, 2, 3, 1.5};
    struct Case {
        const char* what;
        QPoint host;
        std::optional<QPoint> pointer;
        bool pointerOverDock;
        QPoint expected;
    };
    // For example, GTK's (1839, 13) times 2 gives (3678, 26), two pixels from the pointer at
    // (3680, 27), so that reading wins, while times 1 or 3 lands far away. At 1.5, (1700, 950)
    // gives (2550, 1425), next to (2551, 1426). For (10, 10) every factor lands far from (3000,
    // 2140), and because the pointer is over the dock the pointer itself is used.
    const Case cases[] = {
        {"root pixels", QPoint(1900, 12), QPoint(1902, 10), true, QPoint(1900, 12)},
        {"GTK's points at scale 2", QPoint(1839, 13), QPoint(3680, 27), true, QPoint(3678, 26)},
        {"points at 1.5", QPoint(1700, 950), QPoint(2551, 1426), true, QPoint(2550, 1425)},
        {"no reading near the pointer on the tray: the pointer", QPoint(10, 10), QPoint(3000, 2140), true,
         QPoint(3000, 2140)},
        {"no reading near a pointer elsewhere (the keyboard): the point", QPoint(1900, 12), QPoint(400, 700), false,
         QPoint(1900, 12)},
        {"no pointer: the point", QPoint(1839, 13), std::nullopt, false, QPoint(1839, 13)},
    };
    // clickPixel is static, so the cases need no tray item or bus.
    for (const Case& c : cases)
        EXPECT_EQ(TrayItem::clickPixel(c.host, c.pointer, c.pointerOverDock, scales), c.expected) << c.what;
}

TEST(TrayItemTest, FollowsATrayHostThatComesAndGoes)
{
    if (FakeBusService::isActivatable("org.kde.StatusNotifierWatcher"))
        GTEST_SKIP() << "the bus would start a real tray watcher";
    TrayItem item;
    item.setIcon(squareIcon(Qt::blue));
    ASSERT_EQ(item.kind(), TrayItem::Kind::systemTrayIcon);
    EXPECT_FALSE(item.showsLabel());

    // The watcher appears only after the item already shows as a QSystemTrayIcon, so the item has
    // to notice it while running.
    auto watcher = std::make_unique<FakeStatusNotifierWatcher>();
    ASSERT_TRUE(watcher->isRegistered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.kind() == TrayItem::Kind::statusNotifierItem; }, 5000));
    EXPECT_EQ(item.systemTrayIcon(), nullptr);
    const QString service = item.statusNotifierItem()->serviceName();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->registeredItems().contains(service); }, 5000));
    EXPECT_FALSE(pixmapsOf(watcher->itemProperty(service, "IconPixmap")).isEmpty());

    // Destroying the fake drops the watcher name; the item must go back to a QSystemTrayIcon and
    // show it again.
    watcher.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.kind() == TrayItem::Kind::systemTrayIcon; }, 5000));
    ASSERT_NE(item.systemTrayIcon(), nullptr);
    EXPECT_TRUE(item.systemTrayIcon()->isVisible());
}

// Needs a tray window of class trayer on the display, since the icon's place is looked for inside
// it.
TEST(TrayItemTest, XEmbedIconAppearsInTheTrayCarriesTheLabelInItsToolTipAndIsClicked)
{
    TrayItem item;
    ASSERT_EQ(item.kind(), TrayItem::Kind::systemTrayIcon);
    item.setIcon(squareIcon(Qt::green));
    item.setToolTip(QStringLiteral("ravelt"));
    item.setLabel(QStringLiteral("01:23"));
    // With a QSystemTrayIcon the label is appended to the tool tip after a space, and clearing the
    // label leaves the plain tool tip.
    EXPECT_EQ(item.systemTrayIcon()->toolTip(), QStringLiteral("ravelt 01:23"));
    item.setLabel(QString());
    EXPECT_EQ(item.systemTrayIcon()->toolTip(), QStringLiteral("ravelt"));

    // The tray host embeds the icon's window: it gets a place on screen, inside the tray.
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.geometry() && test::visibleWindowGeometry("trayer").contains(*item.geometry()); }, 10000));
    const QRect rect = *item.geometry();
    const QPoint centre = rect.center();
    // Reads the root window, so the green square has to be really drawn by the tray at the
    // reported place and not only be present in the geometry.
    ASSERT_TRUE(test::waitForRootPixel(centre.x(), centre.y(), QColor(Qt::green), 40));

    QSignalSpy activations(&item, &TrayItem::activated);
    test::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations.count() == 1; }, 5000));
}

} // namespace
} // namespace ravelt
