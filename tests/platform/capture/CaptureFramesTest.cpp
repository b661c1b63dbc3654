/*
 * Tests an X11 screen capture stream against a live display: idle and complete frame statuses, the
 * minimum gap between presentation times, the time stamped on a frame read late, the error raised
 * when a captured window or monitor goes away, and recording a window hidden beneath a left-out
 * one. Most tests build a StreamHarness from a content filter and a configuration, start it, wait
 * on its recorded screen buffers, and then stop it. One test drives X11CaptureStream directly
 * through HoldingOutput, which blocks the video thread inside its first frame. The tests rely on
 * windows at fixed screen coordinates and on xrandr.
 */
#include "StreamHarness.h"
#include "platform/capture/StreamError.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Captures only the 200x200 area at (100, 100) without the cursor, the same rectangle the
// ColourWindow fills in several tests. The interval is the shortest gap allowed between frames.
StreamConfiguration areaConfiguration(MediaTime interval)
{
    StreamConfiguration c;
    c.sourceRect = Rect(100, 100, 200, 200);
    c.minimumFrameInterval = interval;
    c.showsCursor = false;
    return c;
}

// Maps each buffer to its frame status, with -1 where it has none, so that a run of statuses can
// be compared as one list.
QList<int> statuses(const QList<SampleBuffer>& buffers)
{
    QList<int> result;
    for (const SampleBuffer& buffer : buffers)
        result.append(buffer.frameStatus().value_or(-1));
    return result;
}

// Keeps the stream's video thread in its first frame until released, as a first frame that is
// slow to read or convert does; hands on what it is given.
class HoldingOutput : public StreamOutput {
public:
    // Records the buffer before it blocks, so the test can already read the first frame's time.
    // std::exchange makes only the first call hold, which also keeps held.set_value from being
    // called twice.
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& buffer, StreamOutputType type) override
    {
        kept.streamDidOutputSampleBuffer(stream, buffer, type);
        if (std::exchange(m_first, false)) {
            held.set_value();
            m_released.wait();
        }
    }
    void release() { m_release.set_value(); }

    RecordingOutput kept;
    std::promise<void> held;

private:
    bool m_first = true;
    std::promise<void> m_release;
    // Must be declared after m_release, because members are initialised in declaration order and
    // this one takes m_release's future.
    std::shared_future<void> m_released = m_release.get_future().share();
};

} // namespace

TEST(CaptureFrames, idleWhileNothingChangesCompleteAfterAChange)
{
    // Moves the pointer far from the captured area so that no pointer movement counts as a change.
    movePointer(1900, 1070);
    ColourWindow window("Changing", QRect(100, 100, 200, 200), Qt::darkYellow);
    window.showAndWait();
    StreamHarness harness(ContentFilter::display(listContent().displays.first()), areaConfiguration({1, 30}));
    harness.start();

    // The first frame is complete; then nothing changes, so frames come as idle, without a picture.
    ASSERT_TRUE(harness.screen.waitFor([](const QList<SampleBuffer>& b) { return b.size() >= 12; }));
    const QList<SampleBuffer> quiet = harness.screen.buffers();
    EXPECT_EQ(quiet.first().frameStatus(), int(FrameStatus::Complete));
    // Takes the statuses of the last five buffers, by which time only idle frames should arrive.
    const QList<int> tail = statuses(quiet.mid(quiet.size() - 5));
    EXPECT_EQ(tail, QList<int>(5, int(FrameStatus::Idle)));
    EXPECT_FALSE(quiet.last().imageBuffer());

    // Counts the complete frames before the colour change, so that the wait notices a new one
    // rather than the first.
    const int before = int(harness.screen.completeFrames().size());
    window.setBackground(Qt::darkMagenta);
    ASSERT_TRUE(harness.screen.waitFor([&](const QList<SampleBuffer>&) {
        return harness.screen.completeFrames().size() > before;
    }));
    EXPECT_TRUE(harness.screen.completeFrames().last().imageBuffer());
    harness.stop();
}

TEST(CaptureFrames, timesIncreaseAndKeepTheMinimumInterval)
{
    // Runs one fast rate and one slow rate. Every gap between consecutive presentation times must
    // be at least the interval.
    for (const MediaTime interval : {MediaTime(1, 120), MediaTime(1, 24)}) {
        SCOPED_TRACE(interval.timescale());
        StreamHarness harness(ContentFilter::display(listContent().displays.first()), areaConfiguration(interval));
        harness.start();
        ASSERT_TRUE(harness.screen.waitFor([](const QList<SampleBuffer>& b) { return b.size() >= 30; }));
        harness.stop();
        const QList<SampleBuffer> buffers = harness.screen.buffers();
        for (int i = 1; i < buffers.size(); ++i) {
            const MediaTime gap = buffers[i].presentationTime() - buffers[i - 1].presentationTime();
            ASSERT_GE(gap, interval) << "between frames " << i - 1 << " and " << i;
        }
    }
}

// A frame taken late, after work that outlasted its interval, shows the screen as it is then: it
// carries the time it was read, not that of the tick it missed, or the movie would show the
// picture before it was on the screen.
TEST(CaptureFrames, aFrameTakenLateCarriesTheTimeItsPictureWasRead)
{
    movePointer(1900, 1070);
    ColourWindow window("Late", QRect(100, 100, 200, 200), Qt::darkYellow);
    window.showAndWait();
    const MediaTime interval(1, 30);
    RecordingDelegate delegate;
    X11CaptureStream stream(ContentFilter::display(listContent().displays.first()), areaConfiguration(interval),
                            &delegate);
    HoldingOutput output;
    stream.addStreamOutput(&output, StreamOutputType::screen, nullptr);
    QCoro::waitFor(stream.startCapture());
    // Waits up to 20 s until the video thread is parked in the first frame.
    ASSERT_EQ(output.held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // The picture changes some frames after the first, while the first still holds the thread.
    const MediaTime first = output.kept.buffers().first().presentationTime();
    // Lets more than four intervals pass while the thread is held, so that several ticks are
    // missed.
    QTest::qWaitFor([&] { return (MediaTime::now() - first).seconds() > 4 * interval.seconds(); });
    const MediaTime changed = MediaTime::now();
    window.setBackground(Qt::darkMagenta);
    // Waits until the screen itself shows magenta, so the change is really on screen before the
    // thread is released.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage pixel = window.screen()->grabWindow(window.winId(), 1, 1, 1, 1).toImage();
        return !pixel.isNull() && closeTo(pixel.pixelColor(0, 0), Qt::darkMagenta);
    }));
    output.release();

    std::optional<SampleBuffer> shown;
    const bool found = QTest::qWaitFor([&] {
        for (const SampleBuffer& buffer : output.kept.take())
            if (!shown && buffer.imageBuffer() && closeTo(pixelAt(*buffer.imageBuffer(), 100, 100), Qt::darkMagenta))
                shown = buffer;
        return shown.has_value();
    }, 20000);
    QCoro::waitFor(stream.stopCapture());
    ASSERT_TRUE(found);
    // Seconds after the first frame.
    EXPECT_GE((shown->presentationTime() - first).seconds(), (changed - interval - first).seconds())
        << "the changed picture was read after " << (changed - first).seconds() << " s";
}

TEST(CaptureFrames, aDestroyedWindowStopsItsStreamAndCannotBeStartedAgain)
{
    auto window = std::make_unique<ColourWindow>("Doomed", QRect(400, 400, 200, 150), Qt::darkGreen);
    window->showAndWait();
    const ShareableContent content = listContent();
    StreamConfiguration c;
    c.showsCursor = false;
    // Keeps the filter so that a second harness can try it again after the window is gone.
    const ContentFilterRef filter = ContentFilter::window(windowTitled(content, "Doomed").value());
    StreamHarness harness(filter, c);
    harness.start();
    ASSERT_TRUE(harness.screen.waitFor([](const QList<SampleBuffer>& b) { return !b.isEmpty(); }));

    // Destroying the window must end the stream with exactly one contentUnavailable error, as the
    // count below checks.
    window.reset();
    ASSERT_TRUE(harness.screen.waitFor([&](const QList<SampleBuffer>&) { return !harness.delegate.errors().isEmpty(); }));
    const Error error = harness.delegate.errors().first();
    EXPECT_EQ(error.domain(), "ravelt.CaptureStream");
    EXPECT_TRUE(StreamError::is(error, StreamErrorCode::contentUnavailable));
    EXPECT_EQ(harness.delegate.errors().size(), 1);

    // A start on the closed window fails and says that it is gone.
    StreamHarness again(filter, c);
    // The start must throw Error. Reaching the next line means the stream started.
    try {
        again.start();
        ADD_FAILURE() << "a stream of a closed window started";
    } catch (const Error& failure) {
        EXPECT_TRUE(StreamError::is(failure, StreamErrorCode::contentUnavailable));
        EXPECT_TRUE(failure.localizedDescription().contains("no longer available"))
            << failure.localizedDescription().toStdString();
    }
}

TEST(CaptureFrames, aSecondMonitorIsListedAndItsRemovalStopsItsStream)
{
    // Adds a virtual monitor 800x600 pixels in size at (1000, 300). The 200 and 150 are its
    // physical size in millimetres, in xrandr's format.
    ASSERT_EQ(QProcess::execute("xrandr", {"--setmonitor", "ravelt-test", "800/200x600/150+1000+300", "none"}), 0);
    ShareableContent content;
    // Polls for up to 10 s, refreshing content each time, until two displays are listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (content = listContent()).displays.size() == 2; }, 10000));
    std::optional<ShareableDisplay> added;
    for (const ShareableDisplay& display : content.displays)
        if (display.name == "ravelt-test")
            added = display;
    ASSERT_TRUE(added.has_value());
    // Model coordinates: 1080 - 300 - 600 = 180 from the bottom of the primary display.
    EXPECT_EQ(added->frame, Rect(1000, 180, 800, 600));

    StreamConfiguration c;
    c.showsCursor = false;
    StreamHarness harness(ContentFilter::display(*added), c);
    harness.start();
    ASSERT_TRUE(harness.screen.waitFor([](const QList<SampleBuffer>& b) { return !b.isEmpty(); }));
    EXPECT_EQ(harness.screen.completeFrames().first().imageBuffer()->width(), 800);
    // Removing the monitor must make the running stream report contentUnavailable.
    QProcess::execute("xrandr", {"--delmonitor", "ravelt-test"});
    ASSERT_TRUE(harness.screen.waitFor([&](const QList<SampleBuffer>&) { return !harness.delegate.errors().isEmpty(); }));
    EXPECT_TRUE(StreamError::is(harness.delegate.errors().first(), StreamErrorCode::contentUnavailable));
}

// A window animating beneath a left-out window shows in every frame it draws: the screen shows
// nothing of it, only its own pixmap changes.
TEST(CaptureFrames, animationBeneathALeftOutWindowIsRecordedAtItsRate)
{
    movePointer(1900, 1070);
    ColourWindow animated("Animated", QRect(150, 150, 100, 100), Qt::red);
    animated.showAndWait();
    ColourWindow cover("Left Out", QRect(50, 50, 400, 400), Qt::darkBlue);
    cover.showAndWait();
    const ShareableContent content = listContent();
    // Leaves out "Left Out", which covers the animated window entirely, since 50..450 contains
    // 150..250 on both axes.
    StreamHarness harness(ContentFilter::display(content.displays.first(), {windowTitled(content, "Left Out").value()}),
                          areaConfiguration({1, 30}));
    harness.start();
    ASSERT_TRUE(harness.screen.waitFor([](const QList<SampleBuffer>& b) { return !b.isEmpty(); }));
    // Drops the frames from the start-up so that only those taken during the animation are
    // counted.
    harness.screen.clear();

    // Frames are let go as they come, so that the stream's pool never runs dry.
    QElapsedTimer clock;
    clock.start();
    int drawn = 0;
    int changes = 0;
    QColor shown;
    while (clock.elapsed() < 2000) {
        // Alternates between red and green on every pass, so each draw changes the colour. drawn
        // counts the draws.
        animated.setBackground(drawn++ % 2 ? Qt::red : Qt::green);
        QTest::qWait(50);
        for (const SampleBuffer& buffer : harness.screen.take()) {
            const PixelBufferRef image = buffer.imageBuffer();
            // Idle frames carry no image and neither count nor reset the last colour shown.
            if (!image)
                continue;
            const QColor centre = pixelAt(*image, image->width() / 2, image->height() / 2);
            // Counts a change only against an earlier frame, so the first image sets shown without
            // scoring.
            changes += shown.isValid() && centre != shown;
            shown = centre;
        }
    }
    harness.stop();
    // At least 80 % of the draws must be seen. For example, about 40 draws in 2 s at 50 ms each
    // need 32 changes.
    EXPECT_GE(changes, drawn * 8 / 10) << drawn << " drawn";
}
