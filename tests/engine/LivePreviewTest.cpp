#include "EngineTestSupport.h"
#include "engine/PreviewService.h"
#include "platform/capture/StreamHarness.h"
#include "platform/core/CapturingLogSink.h"

#include <QCoro/QCoroTask>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

const QColor kRed(220, 30, 30);
const QColor kGreen(30, 200, 60);

// A window whose colour changes about twenty times a second: content that keeps moving.
class FlashingWindow : public QWidget {
public:
    explicit FlashingWindow(const QRect& geometry)
    {
        setWindowTitle(QStringLiteral("Flashing"));
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(geometry);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
        m_timer.start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor::fromHsv((m_step * 37) % 360, 255, 220));
    }

private:
    QTimer m_timer;
    int m_step = 0;
};

QColor colourAt(const QImage& image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

struct LivePreviewTest : ::testing::Test {
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::unique_ptr<PreviewService> service;

    void SetUp() override
    {
        Logger::setSink(log);
        movePointer(1900, 1070);
        service = std::make_unique<PreviewService>();
    }
    void TearDown() override
    {
        QCoro::waitFor(service->stopPreview());
        service.reset();
        Logger::setSink(Logger::defaultSink());
    }
};

} // namespace

// The window sits at (300, 200) in a 1920 × 1080 screen: a sixth of that in the 320 × 180
// picture centred in 320 × 200, and two thirds of it when only the window's area is shown.
TEST_F(LivePreviewTest, StillThumbnailsOfADisplayAndOfAnArea)
{
    ColourWindow target("Thumbnail Target", QRect(300, 200, 400, 300), kRed, {{QRect(100, 100, 50, 50), kGreen}});
    target.showAndWait();
    const ContentFilterRef display = ContentFilter::display(listContent().displays.first());

    QCoro::waitFor(service->captureStaticThumbnail(display, std::nullopt));
    QImage image = service->previewImage();
    ASSERT_EQ(image.size(), QSize(320, 200));
    EXPECT_TRUE(closeTo(colourAt(image, 100, 80), kRed, 12));
    EXPECT_TRUE(closeTo(colourAt(image, 160, 5), Qt::black, 12)); // the band the aspect ratio leaves

    QCoro::waitFor(service->captureStaticThumbnail(display, Rect(300, 200, 400, 300)));
    image = service->previewImage();
    ASSERT_EQ(image.size(), QSize(320, 200));
    EXPECT_TRUE(closeTo(colourAt(image, 40, 20), kRed, 12));
    EXPECT_TRUE(closeTo(colourAt(image, 110, 83), kGreen, 12));
    EXPECT_EQ(log->messages("PreviewService"), QStringList({"Static thumbnail captured", "Static thumbnail captured"}));
}

TEST_F(LivePreviewTest, ShowsMovingContentMovesToANewFilterAndKeepsTheLastImage)
{
    FlashingWindow flashing(QRect(600, 300, 480, 300));
    flashing.show();
    ShareableContent content;
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowTitled(content = listContent(), "Flashing").has_value(); }, 10000));
    const std::optional<ShareableWindow> window = windowTitled(content, "Flashing");
    ASSERT_TRUE(window);

    service->setCurrentFilter(ContentFilter::display(content.displays.first()));
    QSignalSpy images(service.get(), &PreviewService::previewImageChanged);
    QCoro::waitFor(service->startPreview());
    ASSERT_TRUE(service->isCapturing());
    const std::shared_ptr<CaptureStream> stream = service->stream();

    // The window lands at (100, 60)–(180, 110) of the preview.
    QSet<QRgb> coloursSeen;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage image = service->previewImage();
            if (image.isNull())
                return false;
            EXPECT_EQ(image.size(), QSize(320, 200));
            coloursSeen.insert(image.pixel(140, 85));
            return images.count() >= 10 && coloursSeen.size() >= 3;
        }(),
        20000);

    // Without the window in the filter the same stream goes on showing the desktop behind it.
    service->setCurrentFilter(ContentFilter::display(content.displays.first(), {*window}));
    QCoro::waitFor(service->startPreview());
    EXPECT_EQ(service->stream(), stream);
    EXPECT_TRUE(log->contains("Updated preview stream filter"));
    const QRgb desktop = service->previewImage().pixel(20, 30);
    QTRY_VERIFY_WITH_TIMEOUT(service->previewImage().pixel(140, 85) == desktop, 20000);

    QCoro::waitFor(service->stopPreview());
    EXPECT_FALSE(service->isCapturing());
    EXPECT_EQ(service->stream(), nullptr);
    const QImage last = service->previewImage();
    EXPECT_FALSE(last.isNull());
    QTest::qWait(300); // nothing may arrive in this time
    EXPECT_EQ(service->previewImage().cacheKey(), last.cacheKey());
    EXPECT_EQ(log->messages("PreviewService"),
              QStringList({"Preview stream started", "Updated preview stream filter", "Preview stream stopped"}));
}

// This test's windows are ravelt's own (they carry its process id): with "Show ravelt" off the
// still thumbnail and the live preview of the display show the desktop where one lies, as a
// recording does; with it on they show the window.
TEST(LivePreviewOwnWindowsTest, PreviewsFollowShowRavelt)
{
    movePointer(1900, 1070);
    ColourWindow own("Own Window", QRect(300, 200, 400, 300), kGreen);
    own.showAndWait();
    const ContentFilterRef display = ContentFilter::display(listContent().displays.first());
    for (const bool showRavelt : {false, true}) {
        SCOPED_TRACE(showRavelt ? "shown" : "left out");
        SettingsAndLogFixture fixture;
        fixture.settings.setShowQuillenframer(showRavelt);
        PreviewService service(CaptureServices::system(), &fixture.settings);
        const QColor expected = showRavelt ? kGreen : QColor(Qt::black);

        QCoro::waitFor(service.captureStaticThumbnail(display, std::nullopt));
        EXPECT_TRUE(closeTo(colourAt(service.previewImage(), 80, 60), expected, 12))
            << colourAt(service.previewImage(), 80, 60).name().toStdString();

        service.setPreviewImage(QImage());
        service.setCurrentFilter(display);
        QCoro::waitFor(service.startPreview());
        ASSERT_TRUE(service.isCapturing());
        QTRY_VERIFY_WITH_TIMEOUT(!service.previewImage().isNull(), 10000);
        QTest::qWait(300); // a later frame, should the first be older than the filter
        EXPECT_TRUE(closeTo(colourAt(service.previewImage(), 80, 60), expected, 12))
            << colourAt(service.previewImage(), 80, 60).name().toStdString();
        QCoro::waitFor(service.stopPreview());
    }
}
