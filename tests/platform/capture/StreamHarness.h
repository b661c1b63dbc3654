#pragma once

#include "CaptureTestSupport.h"
#include "platform/capture/X11CaptureStream.h"
#include "platform/capture/X11ShareableContentProvider.h"

#include <memory>

namespace ravelt::test {

// A real stream with recording outputs on their own queues.
struct StreamHarness {
    StreamHarness(ContentFilterRef filter, StreamConfiguration configuration,
                  std::shared_ptr<PresenterOverlaySource> presenterOverlay = nullptr);
    ~StreamHarness();

    // Starts the stream; an Error of the start is rethrown.
    void start();
    void stop();
    // Waits for a complete frame that satisfies the test; the last complete one otherwise.
    PixelBufferRef frameWhere(const std::function<bool(const PixelBuffer&)>& test);

    RecordingDelegate delegate;
    RecordingOutput screen;
    RecordingOutput audio;
    RecordingOutput microphone;
    SerialQueue videoQueue{QStringLiteral("com.quillenframer.test.video")};
    SerialQueue audioQueue{QStringLiteral("com.quillenframer.test.audio")};
    SerialQueue microphoneQueue{QStringLiteral("com.quillenframer.test.microphone")};
    std::unique_ptr<X11CaptureStream> stream;
};

ShareableContent listContent();
std::optional<ShareableWindow> windowTitled(const ShareableContent& content, const QString& title);
// Moves the pointer with XTest.
void movePointer(int x, int y);

} // namespace ravelt::test
