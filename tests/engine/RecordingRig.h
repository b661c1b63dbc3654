#pragma once

#include "engine/CaptureEngineSampleBufferDelegate.h"
#include "platform/capture/ShareableContent.h"
#include "platform/core/Geometry.h"

#include <QProcess>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ravelt::test {

// Spins the event loop until the condition holds or the limit passes; gives the condition.
bool waitUntil(const std::function<bool()>& condition, int limitMilliseconds = 30000);

// The animated window of another process (ravelt_pattern_window), stopped by its PID.
class PatternWindowProcess {
public:
    // Top-left origin, in pixels of the X screen.
    explicit PatternWindowProcess(const Rect& geometry);
    ~PatternWindowProcess();
    bool isReady() const { return m_ready; }
    // The window as the capture layer lists it, once it is on screen.
    std::optional<ShareableWindow> findWindow(ShareableContent* content = nullptr) const;

private:
    QProcess m_process;
    bool m_ready = false;
};

// A sine played into the default sink, so that its monitor carries system audio.
class SystemTone {
public:
    explicit SystemTone(int frequency);
    ~SystemTone();

private:
    QProcess m_generator;
    QProcess m_player;
};

// Stands between the capture engine and the movie writer: counts what the engine delivers and
// hands it on. With waitForAudio, nothing is handed on until system audio and the microphone
// both carry sound (the test sound server starts them late); then a complete video frame starts the
// recording and sound is handed on from that frame's time on, so that every track of the file
// starts together. Sound that arrived early for that time (the test microphone runs faster
// than real time) is held back until then.
class SampleGate : public CaptureEngineSampleBufferDelegate {
public:
    SampleGate(std::shared_ptr<CaptureEngineSampleBufferDelegate> writer, bool waitForAudio);

    void captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer) override;
    void captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer) override;
    void captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer) override;

    bool isOpen() const { return m_open.load(); }
    // Counted from the opening on.
    int64_t videoBuffers() const { return m_videoBuffers.load(); }
    int64_t completeVideoFrames() const { return m_completeVideoFrames.load(); }
    int64_t systemAudioFrames() const { return m_systemAudio.frames.load(); }
    int64_t microphoneFrames() const { return m_microphone.frames.load(); }

private:
    // One kind of sound: touched only on that kind's capture queue.
    struct Sound {
        std::atomic<bool> flows{false};
        std::atomic<int64_t> frames{0};
        std::deque<SampleBuffer> held;
    };
    bool opens();
    void handOnSound(Sound& sound, const SampleBuffer& sampleBuffer,
                     void (CaptureEngineSampleBufferDelegate::*entry)(const SampleBuffer&));

    std::shared_ptr<CaptureEngineSampleBufferDelegate> m_writer;
    std::atomic<bool> m_open;
    // Nanoseconds of the first video frame handed on; sound before it is held back.
    std::atomic<int64_t> m_startNanoseconds;
    std::atomic<int64_t> m_videoBuffers{0};
    std::atomic<int64_t> m_completeVideoFrames{0};
    Sound m_systemAudio;
    Sound m_microphone;
};

} // namespace ravelt::test
