// A capture engine and a preview destroyed while their real stream of the X server starts,
// runs and stops: nothing of theirs is reached afterwards. Also run under ThreadSanitizer by
// scripts/test, which sees a stream thread that reaches a gone queue, delegate or engine.
#include "EngineTestSupport.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewService.h"
#include "fakes/FakeMicrophoneAccess.h"
#include "platform/capture/StreamHarness.h"

#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

enum class Moment { starting, running, stopping };

class CountingSampleDelegate : public CaptureEngineSampleBufferDelegate {
public:
    void captureEngineDidOutputVideoSampleBuffer(const SampleBuffer&) override { ++frames; }
    void captureEngineDidOutputAudioSampleBuffer(const SampleBuffer&) override {}
    void captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer&) override {}

    std::atomic<int> frames{0};
};

// Runs events until the condition holds, one batch at a time, so that the step that makes it
// hold is not followed by the next one before the test looks.
bool runEventsUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Long enough for a stream left behind to deliver frames and sound and to report its end.
void letLeftoversRun()
{
    QTest::qWait(400);
}

struct StreamTeardownTest : ::testing::TestWithParam<Moment>, SettingsAndLogFixture {
    const ContentFilterRef display = ContentFilter::display(listContent().displays.first());
};

std::string momentName(const ::testing::TestParamInfo<Moment>& info)
{
    switch (info.param) {
    case Moment::starting:
        return "starting";
    case Moment::running:
        return "running";
    case Moment::stopping:
        return "stopping";
    }
    return {};
}

} // namespace

TEST_P(StreamTeardownTest, EngineDestroyedWhileItsStream)
{
    auto delegate = std::make_shared<CountingSampleDelegate>();
    auto engine = std::make_unique<CaptureEngine>(CaptureServices::system(), std::make_shared<FakeMicrophoneAccess>());
    engine->setSampleBufferDelegate(delegate);
    engine->setContentFilter(display);

    QCoro::Task<std::optional<Error>> starting = failureOf(engine->startCapture(settings, Rect(0, 0, 320, 200), 320, 200));
    std::optional<QCoro::Task<std::optional<Error>>> stopping;
    if (GetParam() == Moment::starting) {
        ASSERT_TRUE(runEventsUntil([&] { return engine->stream() != nullptr; }));
        ASSERT_FALSE(engine->isCapturing());
    } else {
        ASSERT_EQ(QCoro::waitFor(std::move(starting)), std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->frames >= 3; }, 10000));
        if (GetParam() == Moment::stopping)
            stopping = failureOf(engine->stopCapture());
    }

    engine.reset();
    if (GetParam() == Moment::starting)
        QCoro::waitFor(std::move(starting));
    if (stopping)
        QCoro::waitFor(std::move(*stopping));
    letLeftoversRun();
    const int frames = delegate->frames;
    letLeftoversRun();
    EXPECT_EQ(delegate->frames, frames) << "no frame reaches the writer after the engine went";
}

TEST_P(StreamTeardownTest, PreviewDestroyedWhileItsStream)
{
    auto preview = std::make_unique<PreviewService>();
    preview->setCurrentFilter(display);
    preview->setCurrentSourceRect(Rect(0, 0, 320, 200));

    QCoro::Task<> starting = preview->startPreview();
    std::optional<QCoro::Task<>> stopping;
    ASSERT_TRUE(preview->stream());
    if (GetParam() != Moment::starting) {
        QCoro::waitFor(std::move(starting));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->previewImage().isNull(); }, 10000));
        if (GetParam() == Moment::stopping)
            stopping = preview->stopPreview();
    }

    preview.reset();
    if (GetParam() == Moment::starting)
        QCoro::waitFor(std::move(starting));
    if (stopping)
        QCoro::waitFor(std::move(*stopping));
    letLeftoversRun();
}

INSTANTIATE_TEST_SUITE_P(Moments, StreamTeardownTest,
                         ::testing::Values(Moment::starting, Moment::running, Moment::stopping), momentName);
