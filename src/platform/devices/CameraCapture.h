#pragma once

#include "platform/core/Error.h"
#include "platform/devices/Cameras.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelt {

class CameraPresenterOverlaySource;

// Streams one V4L2 camera through memory-mapped buffers and hands out its frames as BGRA
// pictures. Set up in steps (open, format, buffers), then started and stopped; starting and
// stopping block and belong on a worker queue. Frames arrive on the capture thread.
class CameraCapture {
public:
    using FrameHandler = std::function<void(const PixelBufferRef& picture, MediaTime time)>;

    static QString errorDomain(); // "ravelt.CameraCapture", codes are errno values

    // Opens the node and checks that it captures video by streaming; throws Error. While it
    // runs, its pictures also feed the presenter overlay, when one is given.
    CameraCapture(std::shared_ptr<V4l2Syscalls> v4l2, CameraInfo camera,
                  std::shared_ptr<CameraPresenterOverlaySource> overlay = nullptr);
    ~CameraCapture(); // stops, unmaps and closes
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    const CameraInfo& camera() const { return m_camera; }

    // Picks the best pixel format the camera offers near the requested size.
    bool negotiateFormat(int width = 640, int height = 480);
    // Asks for the driver's buffers and maps them.
    bool prepareBuffers();
    // Queues the buffers and starts streaming; whether it now runs.
    bool startRunning();
    // Stops streaming (a no-op when not running); the buffers stay for another start.
    void stopRunning();
    bool isRunning() const { return m_running.load(); }

    uint32_t pixelFormat() const { return m_pixelFormat; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Called on the capture thread for every frame; set before starting.
    void setFrameHandler(FrameHandler handler) { m_frameHandler = std::move(handler); }
    // Called on the capture thread when the camera stops delivering by itself (unplugged).
    void setEndHandler(std::function<void()> handler) { m_endHandler = std::move(handler); }

private:
    struct MappedBuffer {
        void* address = nullptr;
        size_t length = 0;
    };

    int control(unsigned long request, void* argument);
    void captureLoop();
    bool deliverOne(); // false when the device is gone
    void releaseBuffers();

    std::shared_ptr<V4l2Syscalls> m_v4l2;
    CameraInfo m_camera;
    std::shared_ptr<CameraPresenterOverlaySource> m_overlay;
    int m_fd = -1;
    int m_wakeFd = -1;
    uint32_t m_pixelFormat = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerLine = 0;
    std::vector<MappedBuffer> m_buffers;
    std::unique_ptr<PixelBufferPool> m_pool;
    FrameHandler m_frameHandler;
    std::function<void()> m_endHandler;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::thread m_thread;
};

} // namespace ravelt
