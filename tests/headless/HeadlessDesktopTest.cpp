// Proves that each part of the test desktop answers: the X server shows and returns what a
// window paints, the tray embeds an icon where it can be seen, a session bus name can be owned,
// and the sound server's default sink monitor carries what is played into the sink.
#include "platform/desktop/DesktopTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

class SolidWindow : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(10, 200, 30)); }
};

} // namespace

TEST(HeadlessDesktopTest, AMappedWindowCanBeReadBack)
{
    SolidWindow window;
    window.setGeometry(100, 120, 200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage image;
    QTRY_VERIFY_WITH_TIMEOUT(
        (image = window.screen()->grabWindow(0).toImage(),
         image.pixelColor(window.geometry().center()) == QColor(10, 200, 30)),
        5000);
    EXPECT_EQ(window.screen()->geometry().size(), QSize(1920, 1080));
}

TEST(HeadlessDesktopTest, TheTrayEmbedsAnIconWhereItIsSeen)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.StatusNotifierWatcher"))
        GTEST_SKIP() << "a StatusNotifierItem host shows icons it draws itself";
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(200, 20, 180));
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    // The icon's own window, the only window of this program, once the tray shows it.
    const QString windowClass = QCoreApplication::applicationName();
    QTRY_VERIFY_WITH_TIMEOUT(QProcess::execute("xdotool", {"search", "--onlyvisible", "--class", windowClass}) == 0, 10000);
    const QRect shown = ravelt::test::visibleWindowGeometry(windowClass);
    EXPECT_TRUE(ravelt::test::waitForRootPixel(shown.center().x(), shown.center().y(), QColor(200, 20, 180)));
}

TEST(HeadlessDesktopTest, ASessionBusNameCanBeOwned)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerService("org.ravelt.HeadlessDesktopTest"));
    EXPECT_TRUE(bus.interface()->isServiceRegistered("org.ravelt.HeadlessDesktopTest").value());
    bus.unregisterService("org.ravelt.HeadlessDesktopTest");
}

TEST(HeadlessDesktopTest, TheDefaultSinkMonitorDeliversWhatIsPlayed)
{
    constexpr int rate = 48000;
    constexpr double frequency = 1000.0;

    // Record the monitor first: it starts delivering about a second and a half late.
    QProcess recorder;
    recorder.start("parec", {"--raw", "--format=s16le", "--rate=48000", "--channels=2",
                             "--device=@DEFAULT_MONITOR@"});
    ASSERT_TRUE(recorder.waitForStarted());

    QProcess player;
    player.start("sh", {"-c", "sox -q -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 30 sine 1000 vol 0.5 "
                              "| pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=50"});
    ASSERT_TRUE(player.waitForStarted());

    // Count samples, not seconds: wait until one second of sound (non-silent frames) arrived.
    QByteArray data;
    qsizetype firstSound = -1;
    for (int i = 0; i < 300 && (firstSound < 0 || data.size() - firstSound < rate * 4); ++i) {
        recorder.waitForReadyRead(100);
        data += recorder.readAllStandardOutput();
        if (firstSound < 0) {
            const auto* s = reinterpret_cast<const int16_t*>(data.constData());
            for (qsizetype k = 0; k < data.size() / 2; ++k)
                if (std::abs(s[k]) > 1000) {
                    firstSound = (k / 2) * 4;
                    break;
                }
        }
    }
    player.kill();
    recorder.kill();
    player.waitForFinished();
    recorder.waitForFinished();
    ASSERT_GE(firstSound, 0) << "no sound arrived on the monitor";
    ASSERT_GE(data.size() - firstSound, rate * 4) << "less than a second of sound arrived";

    // Frequency by zero crossings of the left channel over exactly one second of frames.
    const auto* samples = reinterpret_cast<const int16_t*>(data.constData() + firstSound);
    int crossings = 0;
    for (int k = 1; k < rate; ++k)
        if ((samples[2 * (k - 1)] < 0) != (samples[2 * k] < 0))
            ++crossings;
    EXPECT_NEAR(crossings / 2.0, frequency, 5.0);
}
