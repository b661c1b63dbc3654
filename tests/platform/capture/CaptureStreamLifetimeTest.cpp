#include "StreamHarness.h"
#include "fakes/FakePresenterOverlaySource.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// Reads from the stream on every buffer, so that a buffer handed over for a destroyed stream
// shows under AddressSanitizer; the first buffer then waits until the test lets it go.
class BlockingOutput : public StreamOutput {
public:
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBuffer&, StreamOutputType) override
    {
        (void)stream.configuration().minimumFrameInterval;
        if (m_calls.fetch_add(1) == 0) {
            m_entered.set_value();
            m_released.wait();
        }
    }

    void waitUntilBlocked() { m_entered.get_future().wait(); }
    void release() { m_release.set_value(); }
    int calls() const { return m_calls.load(); }

private:
    std::atomic<int> m_calls{0};
    std::promise<void> m_entered;
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
};

StreamConfiguration smallConfiguration()
{
    StreamConfiguration c;
    c.sourceRect = Rect(0, 0, 160, 120);
    c.minimumFrameInterval = MediaTime(1, 120);
    c.showsCursor = false;
    c.capturesAudio = true;
    return c;
}

} // namespace

TEST(CaptureStreamLifetime, destroyingARunningStreamWaitsForNoneOfItsThreads)
{
    SerialQueue screenQueue(QStringLiteral("com.quillenframer.test.video"));
    SerialQueue audioQueue(QStringLiteral("com.quillenframer.test.audio"));
    BlockingOutput screen;
    RecordingOutput audio;
    RecordingDelegate delegate;
    // Held by what the stream's threads share: it goes when the last of them has ended.
    auto overlay = std::make_shared<FakePresenterOverlaySource>();
    const std::weak_ptr<FakePresenterOverlaySource> threadsAlive = overlay;
    auto stream = std::make_unique<X11CaptureStream>(ContentFilter::display(listContent().displays.first()),
                                                     smallConfiguration(), &delegate, std::move(overlay));
    stream->addStreamOutput(&screen, StreamOutputType::screen, &screenQueue);
    stream->addStreamOutput(&audio, StreamOutputType::audio, &audioQueue);
    QCoro::waitFor(stream->startCapture());
    ASSERT_TRUE(audio.waitFor([](const QList<SampleBuffer>& b) { return !b.isEmpty(); }));
    screen.waitUntilBlocked();

    stream.reset(); // returns although a frame handler is blocked
    screen.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return threadsAlive.expired(); }, 10000));
    // What was queued for the gone stream is dropped, and nothing more came.
    const qsizetype audioBuffers = audio.buffers().size();
    screenQueue.sync([] {});
    audioQueue.sync([] {});
    EXPECT_EQ(screen.calls(), 1);
    EXPECT_EQ(audio.buffers().size(), audioBuffers);
    EXPECT_TRUE(delegate.errors().isEmpty());
}

TEST(CaptureStreamLifetime, aStreamDestroyedWhileItStartsNeverRuns)
{
    SerialQueue screenQueue(QStringLiteral("com.quillenframer.test.video"));
    RecordingOutput screen;
    auto stream = std::make_unique<X11CaptureStream>(ContentFilter::display(listContent().displays.first()),
                                                     smallConfiguration(), nullptr);
    stream->addStreamOutput(&screen, StreamOutputType::screen, &screenQueue);
    QCoro::Task<> start = stream->startCapture();
    stream.reset();
    QCoro::waitFor(std::move(start));
    screenQueue.sync([] {});
    EXPECT_TRUE(screen.buffers().isEmpty());
}
