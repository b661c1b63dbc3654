#pragma once

#include "platform/devices/V4l2Syscalls.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelt {

// What a simulated camera offers and sends.
struct SimulatedV4l2Device {
    QString card = QStringLiteral("Simulated Camera");
    uint32_t capabilities = 0;      // default: video capture + streaming
    std::vector<uint32_t> formats;  // default: YUYV
    int width = 640;                // the only size it streams
    int height = 480;
    uint8_t y = 81, u = 90, v = 240; // the picture, one YCbCr value (default: red)
    int frameIntervalMilliseconds = 10;
    bool failRequestBuffers = false;
    int openError = 0; // errno for every open, e.g. EACCES
};

// A V4L2 capture driver in memory. Devices answer QUERYCAP, ENUM_FMT, S_FMT, REQBUFS, QUERYBUF,
// QBUF, DQBUF, STREAMON and STREAMOFF like a webcam would; while streaming, each device fills
// its queued buffers with a solid picture at its frame interval. Descriptors are real eventfds,
// readable while a filled buffer waits, so the capture code polls them as it would a device.
class SimulatedV4l2Syscalls : public V4l2Syscalls {
public:

    SimulatedV4l2Syscalls();
    ~SimulatedV4l2Syscalls() override;

    void addDevice(const QString& devnode, SimulatedV4l2Device device = {});
    // The device disappears: open descriptors report an error, calls fail with ENODEV.
    void vanish(const QString& devnode);

    bool isStreaming(const QString& devnode) const;
    int openDescriptorCount(const QString& devnode) const;
    int mappedBufferCount() const;
    int framesFilled(const QString& devnode) const;
    // "STREAMON /dev/video0", "STREAMOFF /dev/video0", in the order they happened.
    QStringList streamingEvents() const;
    // The threads that opened, controlled or mapped a device since the last call.
    std::set<std::thread::id> takeCallingThreads();

    int open(const QByteArray& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, size_t length) override;
    int poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds) override;

private:
    struct Buffer {
        std::vector<uint8_t> memory;
        uint32_t bytesUsed = 0;
    };
    struct DeviceState {
        SimulatedV4l2Device config;
        bool vanished = false;
        bool streaming = false;
        uint32_t pixelFormat = 0;
        std::vector<Buffer> buffers;
        std::deque<uint32_t> queued;
        std::deque<uint32_t> done;
        int streamingFd = -1;
        int framesFilled = 0;
        std::chrono::steady_clock::time_point lastFill;
    };

    DeviceState* deviceFor(int fd); // with m_mutex held
    void fill(DeviceState& device, Buffer& buffer);
    void produce();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<QString, std::unique_ptr<DeviceState>> m_devices;
    std::map<int, QString> m_descriptors;
    int m_mapped = 0;
    QStringList m_events;
    std::set<std::thread::id> m_callingThreads;
    bool m_quitting = false;
    std::thread m_producer;
};

} // namespace ravelt
