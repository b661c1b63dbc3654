/*
 * Test helpers that set up a real capture, with waitUntil spinning the Qt event loop for every
 * wait the others need. PatternWindowProcess runs the pattern-window program as a child, waits for
 * its "ready" line, then waits for its titled window to appear in the capture layer's shareable
 * content. SystemTone pipes a sox sine into pacat. recordWithSound takes a given CaptureEngine and
 * a writer of its own through setup, optional sound preparation, start, a timed wait, stop, finish
 * and read-back. SampleCounter sits as the engine's delegate, counts what arrives and forwards
 * each buffer to the delegate it wraps.
 */
#include "RecordingRig.h"

#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "platform/capture/CaptureServices.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace ravelt::test {

// The condition is tested before the deadline, so one that is already true returns true even with
// a zero limit. Each failing round handles pending events for up to 10 ms, which lets QProcess
// output and queued signals arrive. Once the deadline has passed, false is returned without a
// final retry.
bool waitUntil(const std::function<bool()>& condition, int limitMilliseconds)
{
    QDeadlineTimer deadline(limitMilliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

PatternWindowProcess::PatternWindowProcess(const Rect& geometry, int codedRedrawMilliseconds)
{
    QStringList arguments{QString::number(geometry.x()), QString::number(geometry.y()),
                          QString::number(geometry.width()), QString::number(geometry.height())};
    if (codedRedrawMilliseconds > 0)
        arguments << QStringLiteral("--coded=%1").arg(codedRedrawMilliseconds);
    // Its geometry is in pixels on a scaled desktop too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
    m_process.setProcessEnvironment(environment);
    m_process.start(program(), arguments);
    // Each poll reads and drops one line, so earlier output that is not exactly "ready" after
    // trimming is skipped. The window search starts only after that line, and each of the two
    // waits has its own 30-second limit.
    m_ready = waitUntil([this] { return m_process.canReadLine() && m_process.readLine().trimmed() == "ready"; })
              && waitUntil([this] { return findWindow().has_value(); });
}

bool PatternWindowProcess::startClicks()
{
    m_process.write("clicks\n");
    return waitUntil([this] { return m_process.canReadLine() && m_process.readLine().trimmed() == "steady"; });
}

void PatternWindowProcess::stopClicks()
{
    m_process.write("quiet\n");
    // Blocks until the command has been handed to the child, since nothing after this call need
    // run the event loop to flush it.
    m_process.waitForBytesWritten();
}

QString PatternWindowProcess::program()
{
    return QStringLiteral(RAVELT_PATTERN_WINDOW);
}

PatternWindowProcess::~PatternWindowProcess()
{
    // The child is killed outright and then reaped, so it has ended before m_process is destroyed.
    m_process.kill();
    m_process.waitForFinished();
}

std::optional<ShareableWindow> PatternWindowProcess::findWindow(ShareableContent* content) const
{
    // Each call asks for a fresh snapshot and blocks on it. The caller's copy is the whole
    // snapshot and is filled in even when no window matches.
    const ShareableContent current = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
    if (content)
        *content = current;
    for (const ShareableWindow& window : current.windows) {
        if (window.title == QStringLiteral("ravelt test pattern") && window.isOnScreen)
            return window;
    }
    return std::nullopt;
}

SystemTone::SystemTone(int frequency)
{
    // Must be set before either process starts: it joins sox's standard output to pacat's standard
    // input.
    m_generator.setStandardOutputProcess(&m_player);
    // Produces 120 seconds of 48 kHz, two-channel, 16-bit signed raw samples at half volume. pacat
    // below is given the same rate, channels and format so that it plays them as written.
    m_generator.start(QStringLiteral("sox"), {"-q", "-n", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer",
                                               "-t", "raw", "-", "synth", "120", "sine", QString::number(frequency),
                                               "vol", "0.5"});
    m_player.start(QStringLiteral("pacat"), {"--raw", "--format=s16le", "--rate=48000", "--channels=2"});
}

SystemTone::~SystemTone()
{
    m_player.kill();
    m_generator.kill();
    m_player.waitForFinished();
    m_generator.waitForFinished();
}

// Members are built in their declaration order (folder, defaults, store), which lets defaults use
// the folder's path and store use defaults.
SoundRecordingSettings::SoundRecordingSettings()
    : defaults(folder.filePath(QStringLiteral("settings")))
    , store(defaults)
{
    store.setVideoCodec(VideoCodec::h264);
    store.setAudioCodec(AudioCodec::aac);
    store.setFrameRate(FrameRate::fps30);
    store.setCaptureSystemAudio(true);
    store.setCaptureMicrophone(true);
}

SoundRecording recordWithSound(CaptureEngine& engine, SoundRecordingSettings& settings, const ShareableDisplay& display,
                               const QString& path, int milliseconds, int preparedMilliseconds)
{
    SoundRecording recording;
    const Rect area(0, 0, 640, 360);
    auto writer = std::make_shared<AssetWriter>();
    engine.setSampleBufferDelegate(writer);
    engine.setContentFilter(ContentFilter::display(display));
    writer->setUp(QUrl::fromLocalFile(path), settings.store, area.width(), area.height());
    QCoro::waitFor(writer->startWriting());
    QElapsedTimer clock;
    clock.start();
    // A zero or positive time prepares the sound and waits that long, with a second's slack on the
    // wait's limit (500 ms may wait up to 1500 ms). The clock then restarts so startMilliseconds
    // covers only startCapture. A negative time releases the sound instead.
    if (preparedMilliseconds >= 0) {
        engine.prepareSound(settings.store);
        waitUntil([&] { return clock.elapsed() >= preparedMilliseconds; }, preparedMilliseconds + 1000);
        clock.restart();
    } else {
        engine.releaseSound();
    }
    QCoro::waitFor(engine.startCapture(settings.store, area, area.width(), area.height()));
    // Fractional milliseconds from nanoseconds: 12,345,678 ns gives 12.345678.
    recording.startMilliseconds = double(clock.nsecsElapsed()) / 1e6;
    // When the capture did not start, recorded stays false, the movie stays empty and the writer
    // is left unfinished.
    if (!engine.isCapturing())
        return recording;
    clock.restart();
    waitUntil([&] { return clock.elapsed() >= milliseconds; }, milliseconds + 1000);
    QCoro::waitFor(engine.stopCapture());
    QCoro::waitFor(writer->finishWriting());
    recording.movie = readRecordedMovie(path);
    recording.recorded = recording.movie.opened;
    return recording;
}

SampleCounter::SampleCounter(std::shared_ptr<CaptureEngineSampleBufferDelegate> writer)
    : m_writer(std::move(writer))
{
}

void SampleCounter::captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer)
{
    ++m_videoBuffers;
    // Every video buffer is counted in m_videoBuffers, and only those with status Complete in
    // m_completeVideoFrames. Counting happens before the buffer is forwarded.
    if (sampleBuffer.frameStatus() == int(FrameStatus::Complete))
        ++m_completeVideoFrames;
    m_writer->captureEngineDidOutputVideoSampleBuffer(sampleBuffer);
}

void SampleCounter::captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer)
{
    // Adds the buffer's audio frame count rather than one per buffer.
    m_systemAudioFrames += sampleBuffer.audioFrameCount();
    m_writer->captureEngineDidOutputAudioSampleBuffer(sampleBuffer);
}

void SampleCounter::captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer)
{
    m_microphoneFrames += sampleBuffer.audioFrameCount();
    m_writer->captureEngineDidOutputMicrophoneSampleBuffer(sampleBuffer);
}

} // namespace ravelt::test
