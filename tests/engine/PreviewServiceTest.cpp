/*
 * Drives PreviewService against fake capture services and checks how it starts, retargets, stops
 * and recovers a preview stream, and how it turns frames and still thumbnails into its preview
 * image. The checks go through its signals, its logged messages and the fake streams it makes.
 * SetUp installs the capturing log sink before building a fresh service for each test, and
 * TearDown destroys the service before restoring the default sink, so anything logged on
 * destruction still goes to the capturing sink. Frames arrive through a fake stream's
 * emitSampleBuffer and stop reports through emitStopWithError. Tests wait for their effects with
 * QTRY_* or by flushing posted events.
 */
#include "engine/PreviewService.h"
#include "fakes/FakeCaptureServices.h"
#include "platform/capture/StreamError.h"
#include "platform/core/CapturingLogSink.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Each call makes a new filter object, even for the same id; ObserversHearOnlyRealChanges relies
// on this to see a change when the id is the same.
ContentFilterRef displayFilter(uint32_t id)
{
    return ContentFilter::display(ShareableDisplay{id, Rect(0, 0, 1920, 1080), 1, QStringLiteral("screen")});
}

// Fills each row with one 32-bit value, stepping by the plane's bytesPerRow so any row padding is
// skipped; for 320x200 that is 200 rows of 320 words.
PixelBufferRef solidPicture(int width, int height, uint32_t bgra)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::BGRA, width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer->plane(0).data + y * buffer->plane(0).bytesPerRow);
        std::fill(row, row + width, bgra);
    }
    return buffer;
}

// A 320x200 sample whose status attachment is the given FrameStatus; the value's top byte is
// alpha, so the default colour is opaque.
SampleBuffer frame(FrameStatus status, uint32_t bgra = 0xff336699)
{
    return SampleBuffer::video(solidPicture(320, 200, bgra), MediaTime::now(), MediaTime(1, 15),
                               SampleBuffer::statusAttachments(status));
}

// Lets a test check that the delegate was told exactly once, or not at all.
struct CountingDelegate : PreviewServiceDelegate {
    int calls = 0;
    void previewServiceDidStopSharing() override { ++calls; }
};

struct PreviewServiceTest : ::testing::Test {
    // Installed through Logger::setSink, so the service's messages are captured here and read back
    // by tag.
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    FakeCaptureServices fakes;
    // Held by pointer so a test can destroy the service while an operation is still pending, and
    // so TearDown can drop it before the sink is restored.
    std::unique_ptr<PreviewService> service;

    void SetUp() override
    {
        Logger::setSink(log);
        service = std::make_unique<PreviewService>(fakes.services());
    }
    void TearDown() override
    {
        service.reset();
        Logger::setSink(Logger::defaultSink());
    }

    // Messages at every level; StartFailuresLeaveTheServiceStopped compares these with the
    // Error-level ones alone.
    QStringList messages() const { return log->messages("PreviewService"); }
    // Returns the factory's last stream whether or not the start succeeded, so callers check it
    // themselves.
    std::shared_ptr<FakeCaptureStream> startRunning(const ContentFilterRef& filter)
    {
        service->setCurrentFilter(filter);
        QCoro::waitFor(service->startPreview());
        return fakes.streamFactory->lastStream();
    }
};

} // namespace

TEST_F(PreviewServiceTest, StartsASmallSlowStreamOfTheChosenContent)
{
    // Set before starting so that the rectangle reaches the new stream's configuration.
    service->setCurrentSourceRect(Rect(100, 50, 640, 400));
    // Attached before the start so that exactly the one isCapturingChanged emission is counted.
    QSignalSpy capturing(service.get(), &PreviewService::isCapturingChanged);
    const auto stream = startRunning(displayFilter(1));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_EQ(service->stream(), stream);
    EXPECT_TRUE(service->isCapturing());
    EXPECT_EQ(capturing.count(), 1);

    // The preview stream is 320x200, at most 15 frames per second (a minimum interval of 1/15 s),
    // video only, and shows the cursor.
    const StreamConfiguration& c = stream->configuration();
    EXPECT_EQ(c.width, 320);
    EXPECT_EQ(c.height, 200);
    EXPECT_EQ(c.minimumFrameInterval, MediaTime(1, 15));
    EXPECT_EQ(c.pixelFormat, PixelFormat::BGRA);
    EXPECT_FALSE(c.capturesAudio);
    EXPECT_FALSE(c.captureMicrophone);
    EXPECT_TRUE(c.showsCursor);
    EXPECT_EQ(c.sourceRect, std::optional<Rect>(Rect(100, 50, 640, 400)));
    EXPECT_EQ(c.captureDynamicRange, CaptureDynamicRange::SDR);
    ASSERT_TRUE(stream->queueOf(StreamOutputType::screen));
    EXPECT_EQ(stream->queueOf(StreamOutputType::screen)->label(), "com.quillenframer.previewQueue");
    EXPECT_FALSE(stream->hasOutput(StreamOutputType::audio));
    // The service is the stream's delegate, so stop reports come back to it.
    EXPECT_EQ(stream->delegate(), service.get());
    EXPECT_EQ(messages(), QStringList{"Preview stream started"});

    // A second start while running only moves it to the (same) filter.
    QCoro::waitFor(service->startPreview());
    EXPECT_EQ(fakes.streamFactory->streams.size(), 1);
}

TEST_F(PreviewServiceTest, WithoutContentNothingStarts)
{
    // With no filter set, startPreview only logs and makes no stream.
    QCoro::waitFor(service->startPreview());
    EXPECT_FALSE(service->isCapturing());
    EXPECT_TRUE(fakes.streamFactory->streams.isEmpty());
    EXPECT_EQ(messages(), QStringList{"No content filter set, skipping preview start"});
}

TEST_F(PreviewServiceTest, ARunningPreviewMovesToANewFilterWithoutRestarting)
{
    const auto stream = startRunning(displayFilter(1));
    const ContentFilterRef second = displayFilter(2);
    service->setCurrentFilter(second);
    service->setCurrentSourceRect(Rect(0, 0, 100, 100));
    QCoro::waitFor(service->startPreview());

    EXPECT_EQ(fakes.streamFactory->streams.size(), 1);
    // The running stream received the new filter as its only update and was neither started again
    // nor stopped.
    EXPECT_EQ(stream->updatedFilters, QList<ContentFilterRef>{second});
    EXPECT_EQ(stream->startCount, 1);
    EXPECT_EQ(stream->stopCount, 0);
    EXPECT_EQ(stream->configuration().sourceRect, std::nullopt); // the rectangle waits for a new stream
    EXPECT_EQ(messages().last(), "Updated preview stream filter");
}

TEST_F(PreviewServiceTest, AFailedFilterUpdateRestartsTheStreamOnTheNewFilter)
{
    const auto first = startRunning(displayFilter(1));
    // Making the next update fail forces the fallback: the first stream is stopped and a second is
    // built on the new filter.
    first->updateError = StreamError::make(StreamErrorCode::contentUnavailable);
    const ContentFilterRef second = displayFilter(2);
    service->setCurrentFilter(second);
    QCoro::waitFor(service->startPreview());

    ASSERT_EQ(fakes.streamFactory->streams.size(), 2);
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(fakes.streamFactory->lastStream()->isRunning());
    EXPECT_EQ(fakes.streamFactory->lastStream()->contentFilter(), second);
    EXPECT_EQ(service->stream(), fakes.streamFactory->lastStream());
    EXPECT_TRUE(service->isCapturing());
    // mid(1) skips the "started" message from the first start.
    EXPECT_EQ(messages().mid(1), QStringList({"Failed to update preview filter: "
                                                  + StreamError::make(StreamErrorCode::contentUnavailable).localizedDescription(),
                                              "Preview stream stopped", "Preview stream started"}));
}

TEST_F(PreviewServiceTest, StartFailuresLeaveTheServiceStopped)
{
    // noStream makes the factory return no stream; the two optional errors make adding the screen
    // output or starting fail; logged lists the Error-level messages expected.
    struct Case {
        const char* name;
        bool noStream;
        std::optional<Error> addOutputError;
        std::optional<Error> startError;
        QStringList logged;
    };
    const Error declined = StreamError::make(StreamErrorCode::userDeclined);
    const Error failed = StreamError::make(StreamErrorCode::failedToStart);
    // Only a refusal in the stream error domain is reported as a permission refusal; this error
    // from another domain is reported by its own description.
    const Error otherDomain("other.domain", -3801, "Elsewhere");
    const Case cases[] = {
        {"no stream", true, {}, {}, {"Failed to create preview stream"}},
        {"declined", false, {}, declined, {"Screen capture permission not granted"}},
        {"same code elsewhere", false, {}, otherDomain, {"Failed to start preview: Elsewhere"}},
        {"start failed", false, {}, failed, {"Failed to start preview: " + failed.localizedDescription()}},
        {"output refused", false, failed, {}, {"Failed to start preview: " + failed.localizedDescription()}},
    };
    // One service serves every case, so each case also checks that a failed start leaves nothing
    // behind for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        fakes.streamFactory->failsToMakeStreams = c.noStream;
        fakes.streamFactory->addOutputError = c.addOutputError;
        fakes.streamFactory->startError = c.startError;
        service->setCurrentFilter(displayFilter(1));
        QCoro::waitFor(service->startPreview());
        EXPECT_FALSE(service->isCapturing());
        EXPECT_EQ(service->stream(), nullptr);
        QStringList expected = c.logged;
        // When a stream was made, the service stops it and logs that at a lower level than Error;
        // with no stream, nothing is stopped.
        if (!c.noStream)
            expected << "Preview stream stopped"; // the failed stream is stopped and dropped
        EXPECT_EQ(log->messages("PreviewService", LogLevel::Error), c.logged);
        EXPECT_EQ(messages(), expected);
    }
}

TEST_F(PreviewServiceTest, StoppingKeepsTheImage)
{
    // Stopping with nothing running is silent.
    QCoro::waitFor(service->stopPreview()); // nothing to stop: nothing logged
    EXPECT_TRUE(messages().isEmpty());

    const auto stream = startRunning(displayFilter(1));
    stream->emitSampleBuffer(StreamOutputType::screen, frame(FrameStatus::Complete));
    // The frame reaches the image only after the event loop runs, so the test polls.
    QTRY_VERIFY(!service->previewImage().isNull());
    const QImage shown = service->previewImage();

    QCoro::waitFor(service->stopPreview());
    EXPECT_FALSE(stream->isRunning());
    EXPECT_EQ(service->stream(), nullptr);
    EXPECT_FALSE(service->isCapturing());
    EXPECT_EQ(service->previewImage(), shown);
    EXPECT_EQ(messages().last(), "Preview stream stopped");

    const auto failing = startRunning(displayFilter(1));
    // Even a failing stop drops the stream and ends capturing, logging the error instead of
    // "stopped".
    failing->stopError = StreamError::make(StreamErrorCode::notRunning);
    QCoro::waitFor(service->stopPreview());
    EXPECT_EQ(service->stream(), nullptr);
    EXPECT_FALSE(service->isCapturing());
    EXPECT_EQ(messages().last(),
              "Failed to stop preview stream: " + StreamError::make(StreamErrorCode::notRunning).localizedDescription());
}

TEST_F(PreviewServiceTest, AStreamEndedByTheUserOrItsContentClearsTheImageAndTellsTheDelegate)
{
    struct Case {
        const char* name;
        Error error;
        bool byUser;
        QString logged;
    };
    const Error broken = StreamError::make(StreamErrorCode::connectionLost);
    // The first three errors come from a domain other than the stream errors' and still count as
    // the user stopping the share: one whose text never mentions the user, and two whose text
    // does, in capitals or with accents. Content going away is treated the same way, while a
    // refusal or another failure keeps the image and leaves the delegate alone.
    const Case cases[] = {
        {"ended elsewhere", Error("any.domain", -3808, "Gone"), true,
         "User clicked 'Stop Sharing', clearing preview and notifying delegate"},
        {"said in capitals", Error("any.domain", 1, "The USER STOPPED the share"), true,
         "User clicked 'Stop Sharing', clearing preview and notifying delegate"},
        {"said with accents", Error("any.domain", 1, "Üser stöpped"), true,
         "User clicked 'Stop Sharing', clearing preview and notifying delegate"},
        {"content gone", StreamError::make(StreamErrorCode::contentUnavailable), true,
         "The previewed content is gone, clearing preview and notifying delegate"},
        {"declined", StreamError::make(StreamErrorCode::userDeclined), false,
         "Preview stream stopped: permission not granted"},
        {"failure", broken, false, "Preview stream stopped with error: " + broken.localizedDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate per case, so its count holds only this case's calls.
        auto delegate = std::make_shared<CountingDelegate>();
        service->setDelegate(delegate);
        const auto stream = startRunning(displayFilter(1));
        stream->emitSampleBuffer(StreamOutputType::screen, frame(FrameStatus::Complete));
        QTRY_VERIFY(!service->previewImage().isNull());
        // Cleared after the first frame so that only the stop's message remains to compare.
        log->clear();

        stream->emitStopWithError(c.error);
        QTRY_VERIFY(!service->isCapturing());
        EXPECT_EQ(service->stream(), nullptr);
        // The image is cleared only for a stop by the user or by its content.
        EXPECT_EQ(service->previewImage().isNull(), c.byUser);
        EXPECT_EQ(delegate->calls, c.byUser ? 1 : 0);
        EXPECT_EQ(messages(), QStringList{c.logged});
        // Without this reset, a kept image would let the next case's wait for a frame pass at
        // once.
        service->setPreviewImage(QImage());
    }
}

TEST_F(PreviewServiceTest, AStopReportedLateByAnEarlierStreamLeavesTheRunningOneAlone)
{
    const auto earlier = startRunning(displayFilter(1));
    // Stopping and starting again yields a second, different stream.
    QCoro::waitFor(service->stopPreview());
    const auto current = startRunning(displayFilter(2));
    ASSERT_NE(earlier, current);

    // A late stop report from the replaced stream must not end the current capture.
    earlier->emitStopWithError(StreamError::make(StreamErrorCode::connectionLost));
    // Handles the posted report now, so the checks that follow see its effect.
    QCoreApplication::sendPostedEvents(service.get());
    EXPECT_TRUE(service->isCapturing());
    EXPECT_EQ(service->stream(), current);

    // The current stream's own stop report does end capturing.
    current->emitStopWithError(StreamError::make(StreamErrorCode::connectionLost));
    QCoreApplication::sendPostedEvents(service.get());
    EXPECT_FALSE(service->isCapturing());
}

TEST_F(PreviewServiceTest, AServiceDestroyedWhileItWaitsIsNotTouchedWhenTheWaitEnds)
{
    // The fake holds start and stop until released, so startPreview stays suspended.
    fakes.streamFactory->holdsStartAndStop = true;
    service->setCurrentFilter(displayFilter(1));
    // Not awaited yet: the task is still waiting on the held stream.
    auto starting = service->startPreview();
    const auto stream = fakes.streamFactory->lastStream();
    ASSERT_TRUE(stream && stream->isHeld());
    // The service is destroyed while its start is pending.
    service.reset();
    // Releasing lets the pending start resume after its service is gone.
    stream->release();
    QCoro::waitFor(std::move(starting));
    // The resumed start must not carry on as if the service still existed.
    EXPECT_FALSE(messages().contains("Preview stream started"));
}

TEST_F(PreviewServiceTest, OnlyCompleteScreenFramesBecomeTheImage)
{
    const auto stream = startRunning(displayFilter(1));
    QSignalSpy changed(service.get(), &PreviewService::previewImageChanged);
    // A sample with no attachments at all, so its status cannot be read.
    const SampleBuffer withoutAttachments =
        SampleBuffer::video(solidPicture(320, 200, 0xff00ff00), MediaTime::now(), MediaTime(1, 15), std::nullopt);
    SampleBuffer invalidated = frame(FrameStatus::Complete);
    invalidated.invalidate();
    // Idle, Blank, attachment-less and invalidated frames must all be ignored.
    stream->emitSampleBuffer(StreamOutputType::screen, frame(FrameStatus::Idle));
    stream->emitSampleBuffer(StreamOutputType::screen, frame(FrameStatus::Blank));
    stream->emitSampleBuffer(StreamOutputType::screen, withoutAttachments);
    stream->emitSampleBuffer(StreamOutputType::screen, invalidated);
    // One complete frame after them: once it shows, the others have had their chance.
    stream->emitSampleBuffer(StreamOutputType::screen, frame(FrameStatus::Complete, 0x00123456));
    // Exactly one change: only the final complete frame became the image.
    QTRY_COMPARE(changed.count(), 1);
    const QImage image = service->previewImage();
    EXPECT_EQ(image.size(), QSize(320, 200));
    EXPECT_EQ(image.devicePixelRatio(), 1.0);
    EXPECT_EQ(image.pixel(319, 199), 0xff123456u); // opaque even when the capture has no alpha
}

TEST_F(PreviewServiceTest, StillThumbnailsReplaceTheImageOnlyWhenTaken)
{
    const ContentFilterRef filter = displayFilter(1);
    fakes.screenshots->image = solidPicture(320, 200, 0xffaabbcc);
    // The thumbnail request carries the filter and a configuration built like the preview's, with
    // this rectangle as sourceRect.
    QCoro::waitFor(service->captureStaticThumbnail(filter, Rect(10, 20, 300, 200)));
    ASSERT_EQ(fakes.screenshots->requests.size(), 1);
    const StreamConfiguration& c = fakes.screenshots->requests[0].configuration;
    EXPECT_EQ(fakes.screenshots->requests[0].filter, filter);
    EXPECT_EQ(c.width, 320);
    EXPECT_EQ(c.height, 200);
    EXPECT_EQ(c.pixelFormat, PixelFormat::BGRA);
    EXPECT_TRUE(c.showsCursor);
    EXPECT_EQ(c.sourceRect, std::optional<Rect>(Rect(10, 20, 300, 200)));
    EXPECT_EQ(service->previewImage().pixel(0, 0), 0xffaabbccu);
    EXPECT_EQ(messages(), QStringList{"Static thumbnail captured"});

    const QImage kept = service->previewImage();
    // Makes the next screenshot fail.
    fakes.screenshots->error = StreamError::make(StreamErrorCode::contentUnavailable);
    QCoro::waitFor(service->captureStaticThumbnail(filter, std::nullopt));
    // No rectangle means the request has no sourceRect.
    EXPECT_EQ(fakes.screenshots->requests[1].configuration.sourceRect, std::nullopt);
    // A failed capture keeps the previous image.
    EXPECT_EQ(service->previewImage(), kept);
    EXPECT_EQ(messages().last(), "Failed to capture static thumbnail: "
                                     + StreamError::make(StreamErrorCode::contentUnavailable).localizedDescription());
}

TEST_F(PreviewServiceTest, ObserversHearOnlyRealChanges)
{
    QSignalSpy filterChanged(service.get(), &PreviewService::currentFilterChanged);
    QSignalSpy rectChanged(service.get(), &PreviewService::currentSourceRectChanged);
    QSignalSpy imageChanged(service.get(), &PreviewService::previewImageChanged);
    const ContentFilterRef filter = displayFilter(1);
    service->setCurrentFilter(filter);
    // The same object again: no signal.
    service->setCurrentFilter(filter);
    service->setCurrentFilter(displayFilter(1)); // another object: a change
    // Matches the initial value, so no signal.
    service->setCurrentSourceRect(std::nullopt);
    service->setCurrentSourceRect(Rect(0, 0, 10, 10));
    service->setCurrentSourceRect(Rect(0, 0, 10, 10));
    // A null image matches the initial one: no signal.
    service->setPreviewImage(QImage());
    const QImage image(4, 4, QImage::Format_RGB32);
    service->setPreviewImage(image);
    // An equal image: no signal, which leaves counts of 2, 1 and 1.
    service->setPreviewImage(image);
    EXPECT_EQ(filterChanged.count(), 2);
    EXPECT_EQ(rectChanged.count(), 1);
    EXPECT_EQ(imageChanged.count(), 1);
}
