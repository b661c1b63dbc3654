#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ravelt {

class PresenterOverlaySource;
class PulseAudioCapture;
class X11FrameGrabber;

// A capture stream on the X server and PulseAudio. Frames are grabbed, scaled and converted on
// the stream's own video thread, paced by the minimum frame interval on a grid of the
// monotonic clock (so frame times are strictly increasing and never closer than the
// interval); a frame without change since the last complete one goes out as idle, without a
// picture. Audio and microphone come from PulseAudio record streams.
class X11CaptureStream : public CaptureStream {
public:
    // presenterOverlay: the camera picture placed into the frames when the configuration asks
    // for it; none leaves the frames as they are.
    X11CaptureStream(ContentFilterRef filter, StreamConfiguration configuration, StreamDelegate* delegate,
                     std::shared_ptr<PresenterOverlaySource> presenterOverlay = nullptr);
    ~X11CaptureStream() override;

    void addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue) override;
    QCoro::Task<> startCapture() override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> updateContentFilter(ContentFilterRef filter) override;
    ContentFilterRef contentFilter() const override;
    const StreamConfiguration& configuration() const override { return m_configuration; }

private:
    struct Output {
        StreamOutput* output;
        SerialQueue* queue;
    };
    void startNow();
    void stopNow();
    void videoLoop(std::promise<void> started);
    void deliver(StreamOutputType type, const SampleBuffer& buffer);
    void stopWithError(const Error& error);
    std::unique_ptr<PulseAudioCapture> makeAudio(StreamOutputType type, const QString& source);

    mutable std::mutex m_mutex;
    ContentFilterRef m_filter;
    ContentFilterRef m_pendingFilter;
    std::promise<void> m_filterApplied;
    const StreamConfiguration m_configuration;
    StreamDelegate* m_delegate;
    const std::shared_ptr<PresenterOverlaySource> m_presenterOverlay;
    std::map<StreamOutputType, Output> m_outputs;

    SerialQueue m_control{QStringLiteral("com.quillenframer.captureStream")};
    std::thread m_videoThread;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::atomic<bool> m_stoppedByCaller{false}; // a stop or the destructor: errors after it go unreported
    std::atomic<bool> m_videoAlive{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopReported{false};
    std::unique_ptr<PulseAudioCapture> m_audio;
    std::unique_ptr<PulseAudioCapture> m_microphone;
};

} // namespace ravelt
