/*
 * Stress-tests the asset writer's locking with three threads that append video, system audio and
 * microphone buffers through member-function pointers while the main thread finishes or cancels
 * the recording. Each of 40 rounds starts a new file and picks from the round number both when to
 * end and whether to finish or cancel. It then stops and joins the threads, checks the file, and
 * checks that the writer is left without a platform writer.
 */
#include "AssetWriterFixture.h"
#include "MovieFileProbe.h"

#include <QFile>
#include <atomic>
#include <thread>

using namespace ravelt;
using namespace ravelt::test;

namespace {

class AssetWriterConcurrencyTest : public AssetWriterFixture {
};

} // namespace

// The three capture queues keep delivering while the main thread finishes or cancels: every
// round must end in a complete movie or in no file at all, with nothing deadlocked.
TEST_F(AssetWriterConcurrencyTest, CaptureQueuesAppendWhileTheMainThreadFinishesOrCancels)
{
    settings.setVideoCodec(VideoCodec::h264);
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);
    settings.setAudioCodec(AudioCodec::pcm);
    // Four images are made once before the rounds, and the video thread cycles through them by
    // index i mod 4.
    SyntheticVideo video(PixelFormat::BGRA, 64, 64);
    std::vector<PixelBufferRef> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(video.image(i));
    const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
    // One 480-frame buffer (10 ms at 48 kHz) serves both audio threads; each call wraps its audio
    // data in a new SampleBuffer with its own time.
    const SampleBuffer tone = toneBuffer(stereo, 480, 0);

    // Rounds 4, 9, 14 … 39 (round % 5 == 4) cancel and the other 32 finish. The wait below holds
    // off for between 0 and 7 video frames: round 7 waits for 7, round 8 for none.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("round%1.mov").arg(round);
        startRecording(name, 64, 64);

        // The threads hold references to stop and videoSent, which live in the loop body, so every
        // thread must be joined before the iteration ends.
        std::atomic<bool> stop = false;
        std::atomic<int> videoSent = 0;
        const auto deliver = [&](auto entry, double interval, bool countVideo) {
            // The member-function pointer, spacing and kind are copied into the thread; stop,
            // images, tone, stereo and writer are used by reference. Times start at 50 s and
            // advance by the interval per buffer, so the third video frame is at 50 + 2/60 s.
            return std::thread([&, entry, interval, countVideo] {
                for (int i = 0; !stop; ++i) {
                    const MediaTime at = MediaTime::fromSeconds(50.0 + i * interval);
                    if (countVideo) {
                        (writer.get()->*entry)(SampleBuffer::video(images[size_t(i) % images.size()], at,
                                                                   MediaTime(1, 60),
                                                                   SampleBuffer::statusAttachments(FrameStatus::Complete)));
                        ++videoSent;
                    } else {
                        (writer.get()->*entry)(SampleBuffer::audio(stereo, tone.audioData(), at));
                    }
                    // The 0.5 ms pause between buffers keeps each thread appending while the main
                    // thread finishes or cancels, and after it.
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        };
        std::thread videoQueue = deliver(&AssetWriter::captureEngineDidOutputVideoSampleBuffer, 1.0 / 60, true);
        std::thread audioQueue = deliver(&AssetWriter::captureEngineDidOutputAudioSampleBuffer, 0.01, false);
        std::thread microphoneQueue = deliver(&AssetWriter::captureEngineDidOutputMicrophoneSampleBuffer, 0.01, false);
        // Vary the moment: sometimes before anything arrived, mostly during the recording.
        while (videoSent < round % 8)
            std::this_thread::yield();

        bool expectFile = false;
        if (round % 5 == 4) {
            {
                // cancel is called with writer->lock held, as every cancel in these tests is.
                // waitUntilCancelled is awaited so that the cancelled file has been dealt with
                // before the existence check below.
                std::lock_guard guard(writer->lock);
                writer->cancel();
            }
            QCoro::waitFor(writer->waitUntilCancelled());
        } else {
            // The only error a finish may return is noFramesWritten; a URL result means the file
            // must exist and open.
            const auto result = finish();
            if (std::holds_alternative<QUrl>(result))
                expectFile = true;
            else
                EXPECT_EQ(std::get<AssetWriterError>(result).errorCode(), AssetWriterError::Code::noFramesWritten);
        }
        // The threads are stopped only after the finish or cancel has returned, so some appends
        // reach a writer that is already done.
        stop = true;
        videoQueue.join();
        audioQueue.join();
        microphoneQueue.join();

        EXPECT_EQ(QFile::exists(dir.filePath(name)), expectFile);
        if (expectFile) {
            const ProbedMovie movie = probeMovie(dir.filePath(name));
            EXPECT_TRUE(movie.opened);
            // A track that got no samples before the finish is left out of the file.
            EXPECT_FALSE(movie.streams.empty());
        }
        // However the round ended, the writer must be left not writing and without its platform
        // writer.
        std::lock_guard guard(writer->lock);
        EXPECT_FALSE(writer->isWriting());
        EXPECT_FALSE(writer->assetWriter());
    }
}
