/*
 * Drives a shown preview thumbnail through its states: the placeholder without a picture, a dimmed
 * picture with a play or stop button, the live badge, and letterboxing of pictures whose shape
 * differs from the frame. The fixture counts calls to the start and stop callbacks given to the
 * view. It moves the real pointer with xdotool, so hover comes from genuine enter and leave
 * events. SetUp parks the pointer below the view so each test begins unhovered, and colours are
 * read back by grabbing the rendered widget.
 */
#include "menubar/PreviewThumbnailView.h"
#include "control/LiveBadge.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

struct PreviewThumbnailViewTest : ::testing::Test {
    int starts = 0;
    int stops = 0;
    // The view reports clicks only through these callbacks; tests compare starts and stops to
    // learn which action, if any, a click triggered.
    PreviewThumbnailView view{[this] { ++starts; }, [this] { ++stops; }};

    void SetUp() override
    {
        view.setFixedWidth(320);
        view.move(50, 50);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // 100 px below the view's bottom edge, well outside its padding, so isHovered is false
        // before a test begins.
        movePointer(QPoint(160, view.height() + 100));
        QTRY_VERIFY(!view.isHovered());
    }

    void movePointer(QPoint local)
    {
        const QPoint global = view.mapToGlobal(local);
        // Moving the real X pointer makes the window system send the enter and leave events; a
        // nonzero exit status from xdotool fails the test.
        ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y())}), 0);
    }

    static QImage solid(QSize size, QColor colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    // Grabs the widget as rendered, so the colour includes any dimming or badge painted over the
    // picture.
    QColor pixel(QPoint at) { return view.grab().toImage().pixelColor(at); }
};

} // namespace

TEST_F(PreviewThumbnailViewTest, WithoutAPictureTheWholePlaceholderStartsThePreview)
{
    // At 320 px wide the frame is inset 12 px on each side (320 - 24 = 296) and 8 px at top and
    // bottom (180 + 16 = 196 tall).
    EXPECT_EQ(view.frameRect(), QRect(12, 8, 296, 180));
    EXPECT_EQ(view.height(), 196);
    view.setLivePreviewActive(true); // no badge without a picture, whatever the state
    EXPECT_FALSE(view.isBadgeShown());
    EXPECT_FALSE(view.findChild<LiveBadge*>()->isVisible());
    EXPECT_FALSE(view.isDimmed());
    EXPECT_EQ(view.buttonSymbol(), "play.fill");

    QTest::mouseClick(&view, Qt::LeftButton, {}, view.frameRect().topLeft() + QPoint(10, 10));
    EXPECT_EQ(starts, 1);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(4, 4)); // the padding is no part of it
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(PreviewThumbnailViewTest, APictureIsDimmedWithPlayUntilLiveThenPlainWithTheBadgeAndStopOnHover)
{
    const QColor green(0, 200, 0);
    view.setPreviewImage(solid(QSize(296, 180), green));
    const QPoint inPicture = view.frameRect().topLeft() + QPoint(30, 90);

    // Not live, pointer away: dimmed, play.
    EXPECT_TRUE(view.isDimmed());
    EXPECT_EQ(view.buttonSymbol(), "play.fill");
    // The fill has a green channel of 200; a reading below 160 shows the dimming overlay was
    // painted over it.
    EXPECT_LT(pixel(inPicture).green(), 160);
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.buttonRect().center());
    EXPECT_EQ(starts, 1);
    QTest::mouseClick(&view, Qt::LeftButton, {}, inPicture); // only the round button reacts
    EXPECT_EQ(starts, 1);

    // Live, pointer away: plain picture, badge 8 px in from the frame's top right, no button.
    view.setLivePreviewActive(true);
    EXPECT_FALSE(view.isDimmed());
    EXPECT_EQ(view.buttonSymbol(), QString());
    EXPECT_EQ(pixel(inPicture), green);
    const LiveBadge* badge = view.findChild<LiveBadge*>();
    ASSERT_TRUE(badge->isVisible());
    // right() is the last pixel column, so the badge ends exactly 8 px inside the frame's right
    // edge.
    EXPECT_EQ(badge->geometry().right(), view.frameRect().right() - 8);
    EXPECT_EQ(badge->geometry().top(), view.frameRect().top() + 8);
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.buttonRect().center());
    // starts was already 1, so a sum of 1 means the click where the hidden button would be called
    // neither callback.
    EXPECT_EQ(starts + stops, 1);

    // The pointer on the padding counts as over the thumbnail: dimmed, stop, badge stays.
    movePointer(QPoint(4, 4));
    // Polled, because the enter event reaches the view asynchronously after xdotool returns.
    QTRY_VERIFY(view.isHovered());
    EXPECT_TRUE(view.isDimmed());
    EXPECT_EQ(view.buttonSymbol(), "stop.fill");
    EXPECT_TRUE(badge->isVisible());
    EXPECT_LT(pixel(inPicture).green(), 160);
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.buttonRect().center());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(starts, 1);

    movePointer(QPoint(160, view.height() + 100));
    QTRY_VERIFY(!view.isHovered());
    EXPECT_FALSE(view.isDimmed());
}

TEST_F(PreviewThumbnailViewTest, APictureOfAnotherShapeIsLetterboxedAndTheDimmingCoversTheWholeFrame)
{
    // The picture matches the frame's 180 px height, so it is centred with (296 - 90) / 2 = 103 px
    // of background on each side; 20 px in falls inside that band.
    view.setPreviewImage(solid(QSize(90, 180), Qt::white));
    view.setLivePreviewActive(true);
    const QPoint beside = view.frameRect().topLeft() + QPoint(20, 90);
    const QPoint centre = view.frameRect().center();
    const QColor background = pixel(beside);
    EXPECT_EQ(pixel(centre), QColor(Qt::white));
    EXPECT_NE(background, QColor(Qt::white));

    view.setLivePreviewActive(false);
    // Not live and unhovered means dimmed; a drop of more than 30 in lightness in the band shows
    // the overlay covers the letterbox as well as the picture.
    EXPECT_LT(pixel(beside).lightness(), background.lightness() - 30);
    EXPECT_LT(pixel(centre + QPoint(0, 40)).lightness(), 200);
}
