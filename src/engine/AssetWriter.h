#pragma once

#include "engine/AssetWriterError.h"
#include "engine/CaptureEngineSampleBufferDelegate.h"
#include "engine/SettingsEnums.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/MediaWriterInput.h"
#include "platform/media/PixelBufferAdaptor.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ravelt {

class SettingsStore;

// Writes the sample buffers of one recording at a time into one movie file: a video track,
// and a track each for system audio and the microphone when they are recorded.
//
// Not bound to a thread. The main thread sets up, starts, finishes and cancels; the capture
// queues call the three sample entries. `lock` serialises the two sides: the entries take it
// themselves, finishing takes it around its synchronous parts (never while it waits for the
// file), and whoever calls cancel() must hold it. Use it from a std::shared_ptr so that a
// finish in progress keeps it alive.
class AssetWriter : public CaptureEngineSampleBufferDelegate, public std::enable_shared_from_this<AssetWriter> {
public:
    AssetWriter();
    ~AssetWriter() override;

    // Prepares a new recording without starting it: makes the writer with its inputs from the
    // settings. Touches no disk.
    // Throws the writer's Error, or AssetWriterError.
    void setUp(const QUrl& outputURL, SettingsStore& settings, double width, double height);
    // Creates the output folder when it is missing, opens the encoders and creates the movie
    // file, a new one: when the URL's name was taken meanwhile, the next free one
    // ("name-2.mov"...), which outputURL() and finishing then give. Awaited on the main thread,
    // which runs on meanwhile: the folder, the encoders (seconds for some at 4K) and the file
    // are made on a thread of the writer's. Throws the file system's Error, or AssetWriterError
    // (writerNotReady, failedToStartWriting; writerNotReady too when a cancel or another setUp
    // came during the wait).
    QCoro::Task<> startWriting();
    // Completes the file and gives its URL. Awaited on the main thread. Throws
    // AssetWriterError (writerNotReady, noOutputURL, noFramesWritten, writingFailed).
    QCoro::Task<QUrl> finishWriting();
    // Abandons the recording. Its file is kept, completed as far as it was written, when it
    // holds media that plays (about a second or more); otherwise it is deleted, on a thread of
    // the writer's once the encoders have let it go: waitUntilCancelled() awaits that. A
    // finished file is always kept, and a file the writer did not create never touched. The
    // caller holds `lock`. Gives the path of the unfinished file when it was kept.
    std::optional<QString> cancel();
    // Completes once every recording cancelled so far is closed and its file, when it held
    // nothing that plays, deleted. Awaited on the main thread, which runs on meanwhile.
    QCoro::Task<> waitUntilCancelled();
    // Called once, on the main thread, when writing fails while recording (a full disk, an
    // I/O or encoder error), with AssetWriterError::writingFailed; not once finishing has
    // begun, whose own error reports it. What was written stays playable.
    void setWritingFailedHandler(std::function<void(const Error&)> handler);

    void captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer) override;
    void captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer) override;
    void captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer) override;

    // The domain of the file system's errors, whose codes are errno values.
    static QString fileSystemErrorDomain();

    // Output settings of the tracks.
    VideoOutputSettings makeVideoSettings(SettingsStore& settings, double width, double height) const;
    AudioOutputSettings makeAudioSettings(SettingsStore& settings) const;
    // The pixel format the video frames arrive in; the capture stream is configured from the
    // same table.
    static PixelFormat sourcePixelFormat(bool captureHDR, VideoCodec codec);

    // The state of the current recording; read it under `lock` while capture may run.
    const std::shared_ptr<MediaWriter>& assetWriter() const { return m_assetWriter; }
    const std::shared_ptr<MediaWriterInput>& videoInput() const { return m_videoInput; }
    const std::shared_ptr<PixelBufferAdaptor>& pixelBufferAdaptor() const { return m_pixelBufferAdaptor; }
    const std::shared_ptr<MediaWriterInput>& audioInput() const { return m_audioInput; }
    const std::shared_ptr<MediaWriterInput>& microphoneInput() const { return m_microphoneInput; }
    bool isWriting() const { return m_isWriting; }
    const std::optional<QUrl>& outputURL() const { return m_outputURL; }
    bool hasStartedSession() const { return m_hasStartedSession; }
    MediaTime sessionStartTime() const { return m_sessionStartTime; }
    MediaTime lastVideoPresentationTime() const { return m_lastVideoPresentationTime; }
    HDRPreset activeHDRPreset() const { return m_activeHDRPreset; }
    bool tagBuffersWithHDRColorimetry() const { return m_tagBuffersWithHDRColorimetry; }
    int64_t frameCount() const { return m_frameCount; }

    // Unfair, non-recursive: see the class comment.
    std::mutex lock;

private:
    void appendVideoSampleBuffer(const SampleBuffer& sampleBuffer);
    void appendAudioSampleBuffer(const SampleBuffer& sampleBuffer);
    void appendMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer);
    bool isWriterWriting() const;
    void holdStillPicture(const SampleBuffer& sampleBuffer);
    void noteSoundEnd(const SampleBuffer& sampleBuffer);
    // When the last picture must be written once more so that it lasts to the end of the
    // recording; invalid when it already does.
    MediaTime lastPictureRepeatTime() const;
    void reportWritingFailure(const std::shared_ptr<MediaWriter>& writer, const Error& error);
    void startSession(MediaTime time);
    void logFirstFrameProperties(const PixelBuffer& image) const;
    // Back to an empty writer after a finish or cancel; the writer and its inputs are
    // released on the background queue.
    void resetRecordingState();
    // Stops a writer on the background queue, after any start of it queued there, and
    // deletes its file when that holds nothing that plays.
    void abandonStartedWriter(std::shared_ptr<MediaWriter> writer);

    std::shared_ptr<MediaWriter> m_assetWriter;
    std::shared_ptr<MediaWriterInput> m_videoInput;
    std::shared_ptr<PixelBufferAdaptor> m_pixelBufferAdaptor;
    std::shared_ptr<MediaWriterInput> m_audioInput;
    std::shared_ptr<MediaWriterInput> m_microphoneInput;
    bool m_isWriting = false;
    std::optional<QUrl> m_outputURL;
    const Logger m_logger;
    bool m_hasStartedSession = false;
    MediaTime m_sessionStartTime = MediaTime::zero();
    MediaTime m_lastVideoPresentationTime;
    HDRPreset m_activeHDRPreset = HDRPreset::sdr;
    bool m_tagBuffersWithHDRColorimetry = false;
    // Frames the capture handed over and the writer accepted; a still screen's repeated
    // picture is counted apart.
    int64_t m_frameCount = 0;
    int64_t m_repeatedPictureCount = 0;
    MediaTime m_screenEndTime;
    MediaTime m_lastFrameDuration;
    MediaTime m_soundEndTime;
    bool m_isFinishing = false;
    // From startWriting's request until it has settled.
    bool m_isStarting = false;
    std::function<void(const Error&)> m_writingFailedHandler;
    // Opens the encoders and the file of a starting recording, waits for the encoders of
    // ended ones, releases them and deletes what a cancel does not keep: away from the main
    // thread and from `lock`, in order.
    // Declared last: its destructor waits for that before the rest goes.
    SerialQueue m_background;
};

} // namespace ravelt
