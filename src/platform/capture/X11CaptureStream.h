#pragma once

#include "platform/capture/CaptureStream.h"

#include <memory>

namespace ravelt {

class PresenterOverlaySource;

// A capture stream on the X server and PulseAudio. Frames are grabbed, scaled and converted on
// the stream's own video thread, paced by the minimum frame interval on a grid of the
// monotonic clock (so frame times are strictly increasing and never closer than the
// interval); a frame without change since the last complete one goes out as idle, without a
// picture. Audio and microphone come from PulseAudio record streams.
//
// The threads work on a core they share with the stream. Destroying the stream only cuts the
// core off from it and asks the threads to stop; they are joined elsewhere, so that the thread
// that drops the stream, usually the main one, never waits for them.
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
    const StreamConfiguration& configuration() const override;

private:
    class Core;
    std::shared_ptr<Core> m_core;
};

} // namespace ravelt
