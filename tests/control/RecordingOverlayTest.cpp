// The recording overlay: where it opens, when the live preview runs, its badge and buttons.
#include "ViewModelFixture.h"
#include "control/LiveBadge.h"
#include "control/OverlayButton.h"
#include "control/RecordingOverlayView.h"
#include "control/StatusItemLocator.h"
#include "engine/CaptureEngine.h"
#include "platform/desktop/DockWindows.h"

#include <QGuiApplication>
#include <QScreen>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Stands in for the tray lookup: the test sets frame directly, and an empty frame means there is
// no tray item.
struct FixedStatusItem : StatusItemLocator {
    std::optional<Rect> frame;
    std::optional<Rect> statusItemFrame() const override { return frame; }
};

// Each test gets its own coordinator, separate from the one the view model owns, and the preview
// service starts out filtered on the test display.
struct RecordingOverlayTest : ViewModelFixture {
    void SetUp() override
    {
        ViewModelFixture::SetUp();
        filter = ContentFilter::display(testDisplay);
        viewModel->previewService().setCurrentFilter(filter);
        coordinator.setStatusItemLocator(&statusItem);
    }
    void TearDown() override
    {
        // Hides before the base tear-down resets the view model, while the view model the panel
        // was shown with still exists.
        coordinator.hide();
        ViewModelFixture::TearDown();
    }

    // Null while nothing is shown.
    RecordingOverlayView* view() const { return qobject_cast<RecordingOverlayView*>(coordinator.panel()); }
    // Preview streams made so far (the fake factory also makes the recordings' streams).
    int previewStreams() const { return int(capture.streamFactory->streams.size()); }
    // Looks only at the newest stream, so it says nothing about streams made earlier.
    bool previewRuns() const
    {
        const auto stream = capture.streamFactory->lastStream();
        return stream && stream->isRunning();
    }
    // Lets posted tasks run.
    void settle() { QTest::qWait(50); }

    // Kept so a test that rebuilds the view model can give the new preview service the same
    // filter.
    ContentFilterRef filter;
    FixedStatusItem statusItem;
    RecordingOverlayCoordinator coordinator;
};

} // namespace

// Checks the panel's origin, which is its bottom-left corner because y grows upwards, so each
// expected y is the panel's bottom.
TEST_F(RecordingOverlayTest, OpensAtTheTrayItemOrAtTheWorkAreasTopRightAndStaysWithinIt)
{
    using C = RecordingOverlayCoordinator;
    // 280 by 270, as the expected numbers show: half width 140, half height 135.
    const Size size{C::panelWidth, C::panelHeight};
    // Model coordinates: y grows upwards.
    const Rect screen(0, 0, 1440, 900);
    // A 24-point bar along the top takes 900 down to 876.
    const Rect underTopBar(0, 0, 1440, 876);
    const Rect wide(0, 0, 1920, 1080);
    // A 24-point bar along the bottom, so the work area starts at y 24.
    const Rect overBottomBar(0, 24, 1920, 1056);
    struct Case {
        const char* name;
        Rect screen;
        Rect workArea;
        std::optional<Rect> item;
        Point expected;
    };
    // Worked example, first case: item centre 1000 + 15 = 1015, minus 140 gives x 875. The panel's
    // top edge sits 4 below the item's lower edge at 876, so its bottom is 876 - 4 - 270 = 602.
    // Second case: centre 1430 - 140 = 1290 would end at 1570, so x is pulled back to 1440 - 280 =
    // 1160. In the left-dock cases the centred y 1059 - 135 = 924 would overrun 1080, so the top
    // edge is held at 1080.
    const Case cases[] = {
        {"under the item", screen, underTopBar, Rect(1000, 876, 30, 24), {875, 876 - 270 - 4}},
        {"kept on the screen at its right edge", screen, underTopBar, Rect(1415, 876, 30, 24), {1160, 602}},
        {"a screen narrower than the panel keeps its left edge", Rect(-200, 0, 200, 900), Rect(-200, 0, 200, 876),
         Rect(-110, 876, 20, 24), {-200, 602}},
        {"an item on another screen", screen, underTopBar, Rect(1500, 876, 30, 24), {1440 - 280 - 16, 876 - 270 - 4}},
        {"no item", screen, screen, std::nullopt, {1440 - 280 - 16, 900 - 270 - 4}},
        {"above an item in a bottom bar", wide, overBottomBar, Rect(1640, 0, 24, 24), {1652 - 140, 24 + 4}},
        {"above an item in a bottom bar, inside the right edge", wide, overBottomBar, Rect(1900, 0, 20, 24),
         {1920 - 280, 28}},
        {"clear of a dock at the right edge", wide, Rect(0, 0, 1872, 1080), std::nullopt, {1872 - 280 - 16, 806}},
        {"an item in a bar taller than the work area leaves: the bottom edge wins", wide, Rect(0, 24, 1920, 200),
         Rect(900, 0, 24, 24), {772, 24}},
        {"beside an item in an upright dock at the left edge", wide, Rect(49, 0, 1871, 1080), Rect(0, 1048, 49, 22),
         {49 + 4, 1080 - 270}},
        {"beside one lower down, centred on it", wide, Rect(49, 0, 1871, 1080), Rect(0, 400, 49, 22),
         {49 + 4, 411 - 135}},
        {"beside an item in an upright dock at the right edge", wide, Rect(0, 0, 1871, 1080), Rect(1871, 400, 49, 22),
         {1871 - 4 - 280, 411 - 135}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::panelOrigin(c.screen, c.workArea, c.item, size), c.expected) << c.name;
}

TEST_F(RecordingOverlayTest, ShownOnceWithOnePreviewAndHiddenOnce)
{
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    // The tray item at the top right, 24 points high, as the test desktop's tray has it.
    statusItem.frame = Screen::fromQt(QRectF(primary.right() - 400, 0, 24, 24));

    coordinator.show(viewModel.get(), std::nullopt);
    ASSERT_TRUE(view());
    // The tray item's centre (left + 12) minus half the panel width; the top is 4 below the
    // 24-point item.
    EXPECT_EQ(view()->geometry(), QRect(primary.right() - 400 + 12 - 140, 24 + 4, 280, 270));
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewRuns(); }));

    // Again while shown: to the front only, where it was, with the same preview.
    QWidget* first = view();
    // With no tray item, a fresh placement would land elsewhere, so an unchanged x shows the panel
    // was only raised.
    statusItem.frame.reset();
    coordinator.show(viewModel.get(), std::nullopt);
    settle();
    EXPECT_EQ(view(), first);
    EXPECT_EQ(view()->x(), primary.right() - 400 + 12 - 140);
    // A second stream would mean the second show started another preview.
    EXPECT_EQ(previewStreams(), 1);

    coordinator.hide();
    EXPECT_FALSE(view());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewModel->previewService().isCapturing(); }));
    // Taken after the first hide has stopped the preview, so any extra stop from the second hide
    // would show up here.
    const int stops = capture.streamFactory->lastStream()->stopCount;
    coordinator.hide();
    settle();
    EXPECT_EQ(capture.streamFactory->lastStream()->stopCount, stops) << "nothing shown, nothing stopped";

    // Without a tray item it opens 16 points from the right edge of what the docks leave, 4 below
    // the top panel.
    const QRect workArea = DockWindows::read().workArea(QGuiApplication::primaryScreen());
    coordinator.show(viewModel.get(), std::nullopt);
    ASSERT_TRUE(view());
    // QRect::right() is left + width - 1, hence the + 1.
    EXPECT_EQ(view()->geometry(), QRect(workArea.right() + 1 - 16 - 280, workArea.top() + 4, 280, 270));
}

// Hides before the posted preview start has run; settle lets it run so a start that ignored the
// hide would show.
TEST_F(RecordingOverlayTest, ShownAndHiddenAtOnceLeavesNoPreviewRunning)
{
    coordinator.show(viewModel.get(), std::nullopt);
    coordinator.hide();
    settle();
    EXPECT_FALSE(viewModel->previewService().isCapturing());
    EXPECT_FALSE(previewRuns());

}

TEST_F(RecordingOverlayTest, HiddenWhileThePreviewStartsStopsItOnceStarted)
{
    CaptureServices services = capture.services();
    services.streamFactory = gatedFactory;
    // The old view model goes first; the new one gets a fresh preview service, so the filter is
    // set again.
    viewModel.reset();
    makeViewModel(services);
    viewModel->previewService().setCurrentFilter(filter);

    coordinator.show(viewModel.get(), std::nullopt);
    // The start is now parked on the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gatedFactory->last && gatedFactory->last->waiting; }));
    coordinator.hide();
    settle();
    // The fixture made the gate single-shot, so a zero timeout fires once on the next event-loop
    // pass and releases the start.
    gatedFactory->gate.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gatedFactory->last->waiting; }));
    settle();
    // The hide came before the start finished, so the stream must be stopped once it does finish.
    EXPECT_FALSE(gatedFactory->last->isRunning());
    EXPECT_FALSE(viewModel->previewService().isCapturing());
}

TEST_F(RecordingOverlayTest, NoPreviewDuringARecording)
{
    choosePickerContent();
    QCoro::waitFor(viewModel->startRecording());
    // Counted after the recording began, because the recording's stream comes from the same fake
    // factory.
    const int streams = previewStreams();
    coordinator.show(viewModel.get(), std::nullopt);
    settle();
    EXPECT_TRUE(view());
    EXPECT_EQ(previewStreams(), streams);
}

TEST_F(RecordingOverlayTest, SpinnerUntilAPictureAndTheBadgeOnlyWhileLive)
{
    coordinator.show(viewModel.get(), std::nullopt);
    ASSERT_TRUE(view());
    // No picture has arrived yet.
    EXPECT_TRUE(view()->currentPreview().isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->previewService().isCapturing(); }));
    EXPECT_TRUE(view()->liveBadge()->isVisible());
    const QRect area = view()->previewArea();
    const QRect badge = view()->liveBadge()->geometry();
    // The badge sits 6 points inside the preview area's top-right corner.
    EXPECT_EQ(badge.right(), area.right() - 6);
    EXPECT_EQ(badge.top(), area.top() + 6);

    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    viewModel->previewService().setPreviewImage(picture);
    EXPECT_EQ(view()->currentPreview(), picture);
    // Rendering the widget checks that the picture is painted, not just stored.
    const QImage drawn = view()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(area.center()), QColor(Qt::blue));

    // The stream stops, the last picture stays, the badge goes.
    QCoro::waitFor(viewModel->previewService().stopPreview());
    EXPECT_FALSE(view()->liveBadge()->isVisible());
    EXPECT_EQ(view()->currentPreview(), picture);
}

// Drives the view model's own overlay, which choosing picker content opens.
TEST_F(RecordingOverlayTest, DismissHidesAndStartRecords)
{
    const ContentFilterRef chosen = choosePickerContent();
    RecordingOverlayCoordinator& own = viewModel->recordingOverlay();
    auto* shown = qobject_cast<RecordingOverlayView*>(own.panel());
    ASSERT_TRUE(shown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->previewService().isCapturing(); }));

    QTest::mouseClick(shown->dismissButton(), Qt::LeftButton);
    // Dismissing closes the panel and stops the preview, but the chosen content stays selected.
    EXPECT_FALSE(own.panel());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewModel->previewService().isCapturing(); }));
    EXPECT_EQ(viewModel->selectedContentFilter(), chosen);

    capture.picker->choose(chosen);
    // Choosing again reopens the overlay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return own.panel() != nullptr; }));
    shown = qobject_cast<RecordingOverlayView*>(own.panel());
    QTest::mouseClick(shown->startButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel->captureEngine().isCapturing(); }));
    EXPECT_EQ(viewModel->state(), RecorderViewModel::RecordingState::recording);
    // Starting a recording also closes the overlay.
    EXPECT_FALSE(own.panel());
}

