#include "RecordingRig.h"

#include "platform/capture/CaptureServices.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

namespace ravelt::test {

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

PatternWindowProcess::PatternWindowProcess(const Rect& geometry)
{
    m_process.start(QStringLiteral(RAVELT_PATTERN_WINDOW),
                    {QString::number(geometry.x()), QString::number(geometry.y()), QString::number(geometry.width()),
                     QString::number(geometry.height())});
    m_ready = waitUntil([this] { return m_process.canReadLine() && m_process.readLine().trimmed() == "ready"; })
              && waitUntil([this] { return findWindow().has_value(); });
}

PatternWindowProcess::~PatternWindowProcess()
{
    m_process.kill();
    m_process.waitForFinished();
}

std::optional<ShareableWindow> PatternWindowProcess::findWindow(ShareableContent* content) const
{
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
    m_generator.setStandardOutputProcess(&m_player);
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

SampleGate::SampleGate(std::shared_ptr<CaptureEngineSampleBufferDelegate> writer, bool waitForAudio)
    : m_writer(std::move(writer))
    , m_open(!waitForAudio)
{
}

bool SampleGate::passes()
{
    if (m_open.load())
        return true;
    if (m_systemAudioFlows.load() && m_microphoneFlows.load()) {
        m_open.store(true);
        return true;
    }
    return false;
}

void SampleGate::captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer)
{
    if (!passes())
        return;
    ++m_videoBuffers;
    if (sampleBuffer.frameStatus() == int(FrameStatus::Complete))
        ++m_completeVideoFrames;
    m_writer->captureEngineDidOutputVideoSampleBuffer(sampleBuffer);
}

void SampleGate::captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer)
{
    m_systemAudioFlows.store(true);
    if (!passes())
        return;
    m_systemAudioFrames += sampleBuffer.audioFrameCount();
    m_writer->captureEngineDidOutputAudioSampleBuffer(sampleBuffer);
}

void SampleGate::captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer)
{
    m_microphoneFlows.store(true);
    if (!passes())
        return;
    m_microphoneFrames += sampleBuffer.audioFrameCount();
    m_writer->captureEngineDidOutputMicrophoneSampleBuffer(sampleBuffer);
}

} // namespace ravelt::test
