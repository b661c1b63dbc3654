/*
 * Test helpers around a real X11CaptureStream. The harness wires a recording delegate and three
 * recording outputs, each on its own serial queue, and runs start and stop to completion on the
 * calling thread. The free functions list content through a fresh provider, find a window by title
 * and move the X pointer.
 */
#include "StreamHarness.h"

#include <QCoro/QCoroTask>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace ravelt::test {

StreamHarness::StreamHarness(ContentFilterRef filter, StreamConfiguration configuration,
                             std::shared_ptr<PresenterOverlaySource> presenterOverlay)
    : stream(std::make_unique<X11CaptureStream>(std::move(filter), std::move(configuration), &delegate,
                                                std::move(presenterOverlay)))
{
    // Each output is registered with the type it records and the queue its samples are delivered
    // on. The stream gets pointers to these members, so they must outlive it.
    stream->addStreamOutput(&screen, StreamOutputType::screen, &videoQueue);
    stream->addStreamOutput(&audio, StreamOutputType::audio, &audioQueue);
    stream->addStreamOutput(&microphone, StreamOutputType::microphone, &microphoneQueue);
}

StreamHarness::~StreamHarness()
{
    // The stream is released first, while the delegate, outputs and queues it points to still
    // exist.
    stream.reset();
}

// QCoro's waitFor never returns when the task throws, so the failure is carried out by hand.
static void waitRethrowing(QCoro::Task<> task)
{
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    if (failure)
        std::rethrow_exception(failure);
}

void StreamHarness::start()
{
    waitRethrowing(stream->startCapture());
}

void StreamHarness::stop()
{
    waitRethrowing(stream->stopCapture());
}

PixelBufferRef StreamHarness::frameWhere(const std::function<bool(const PixelBuffer&)>& test)
{
    PixelBufferRef found;
    screen.waitFor([&](const QList<SampleBuffer>& buffers) {
        // Each pass judges only the newest complete frame, because the loop returns on the first
        // complete one from the end. So found holds the last complete frame seen even when the
        // test never passes.
        for (auto it = buffers.crbegin(); it != buffers.crend(); ++it) {
            if (it->frameStatus() != int(FrameStatus::Complete))
                continue;
            found = it->imageBuffer();
            return test(*found);
        }
        return false;
    });
    return found;
}

ShareableContent listContent()
{
    X11ShareableContentProvider provider;
    return QCoro::waitFor(provider.currentContent());
}

std::optional<ShareableWindow> windowTitled(const ShareableContent& content, const QString& title)
{
    for (const ShareableWindow& window : content.windows)
        if (window.title == title)
            return window;
    return std::nullopt;
}

void movePointer(int x, int y)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // A synthetic motion to x, y on the first screen's root window.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, int16_t(x), int16_t(y), 0);
    xcb_flush(connection);
    // The round trip for an input focus reply makes the server handle the fake motion before the
    // connection closes.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

} // namespace ravelt::test
