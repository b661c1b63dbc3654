#pragma once

#include "RecordedMovie.h"
#include "engine/CaptureEngineSampleBufferDelegate.h"
#include "engine/SettingsStore.h"
#include "platform/capture/ShareableContent.h"
#include "platform/core/Geometry.h"
#include "platform/core/UserDefaults.h"

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ravelt {
class CaptureEngine;
}

namespace ravelt::test {

// Spins the event loop until the condition holds or the limit passes; gives the condition.
bool waitUntil(const std::function<bool()>& condition, int limitMilliseconds = 30000);

// The animated window of another process (ravelt_pattern_window), stopped by its PID.
class PatternWindowProcess {
public:
    // Top-left origin, in pixels of the X screen. With codedRedrawMilliseconds, it shows its
    // drawing clock in each frame and a column of scrolling text, redrawn that often (see
    // PatternWindow.cpp).
    explicit PatternWindowProcess(const Rect& geometry, int codedRedrawMilliseconds = 0);
    ~PatternWindowProcess();
    bool isReady() const { return m_ready; }
    // Plays a tone into the default sink and flashes white with each click of it, once a
    // second; gives whether the sink came to play the clicks in time.
    bool startClicks();
    void stopClicks();
    // The pattern window's program, which also draws its coded frames offscreen (--render).
    static QString program();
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

// Settings of their own for recordWithSound: H.264 and AAC in MOV at 30 fps, with system audio
// and the microphone.
struct SoundRecordingSettings {
    SoundRecordingSettings();
    QTemporaryDir folder;
    UserDefaults defaults;
    SettingsStore store;
};

// A recording of the display's top-left 640x360 pixels through the engine given and a movie
// writer of its own, stopped `milliseconds` after it runs, and read back from `path`. The
// engine prepares the sound `preparedMilliseconds` before the start, as when the content is
// chosen before Start is clicked, and keeps it prepared after the stop, as for content that
// stays chosen; a negative time prepares nothing.
struct SoundRecording {
    bool recorded = false;
    // From asking the engine to start until its recording runs.
    double startMilliseconds = 0;
    RecordedMovie movie;
};
SoundRecording recordWithSound(CaptureEngine& engine, SoundRecordingSettings& settings, const ShareableDisplay& display,
                               const QString& path, int milliseconds, int preparedMilliseconds);

// Stands between the capture engine and the movie writer: counts what the engine delivers and
// hands it on unchanged.
class SampleCounter : public CaptureEngineSampleBufferDelegate {
public:
    explicit SampleCounter(std::shared_ptr<CaptureEngineSampleBufferDelegate> writer);

    void captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer) override;
    void captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer) override;
    void captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer) override;

    int64_t videoBuffers() const { return m_videoBuffers.load(); }
    int64_t completeVideoFrames() const { return m_completeVideoFrames.load(); }
    int64_t systemAudioFrames() const { return m_systemAudioFrames.load(); }
    int64_t microphoneFrames() const { return m_microphoneFrames.load(); }

private:
    std::shared_ptr<CaptureEngineSampleBufferDelegate> m_writer;
    std::atomic<int64_t> m_videoBuffers{0};
    std::atomic<int64_t> m_completeVideoFrames{0};
    std::atomic<int64_t> m_systemAudioFrames{0};
    std::atomic<int64_t> m_microphoneFrames{0};
};

} // namespace ravelt::test
