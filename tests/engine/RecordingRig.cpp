#include "RecordingRig.h"

#include "platform/capture/CaptureServices.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <cmath>
#include <cstdlib>
#include <limits>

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

namespace {

constexpr int64_t notStarted = std::numeric_limits<int64_t>::max();

int64_t nanoseconds(const MediaTime& time)
{
    return time.convertScale(1000000000).value();
}

// The part of a sound buffer from the time `start` (in nanoseconds) on; invalid when it all
// lies before. The test sound server hands over up to a sixth of a second at once.
SampleBuffer startingAt(const SampleBuffer& buffer, int64_t start)
{
    const AudioFormat& format = buffer.audioFormat();
    const int64_t time = nanoseconds(buffer.presentationTime());
    if (time >= start)
        return buffer;
    const int64_t skipped = ((start - time) * format.sampleRate + 999999999) / 1000000000;
    if (skipped >= buffer.audioFrameCount())
        return {};
    return SampleBuffer::audio(format, buffer.audioData().mid(skipped * format.bytesPerFrame()),
                               buffer.presentationTime() + MediaTime(skipped, format.sampleRate));
}

// Whether a sound buffer is more than silence: the test sound server delivers silence until
// the tone reaches the sink.
bool carriesSound(const SampleBuffer& buffer)
{
    const QByteArray& data = buffer.audioData();
    if (buffer.audioFormat().sampleFormat == AudioSampleFormat::Float32) {
        const auto* samples = reinterpret_cast<const float*>(data.constData());
        for (qsizetype i = 0; i < data.size() / qsizetype(sizeof(float)); ++i)
            if (std::abs(samples[i]) > 0.01f)
                return true;
    } else {
        const auto* samples = reinterpret_cast<const int16_t*>(data.constData());
        for (qsizetype i = 0; i < data.size() / qsizetype(sizeof(int16_t)); ++i)
            if (std::abs(int(samples[i])) > 327)
                return true;
    }
    return false;
}

} // namespace

SampleGate::SampleGate(std::shared_ptr<CaptureEngineSampleBufferDelegate> writer, bool waitForAudio)
    : m_writer(std::move(writer))
    , m_open(!waitForAudio)
    , m_startNanoseconds(waitForAudio ? notStarted : std::numeric_limits<int64_t>::min())
{
}

bool SampleGate::opens()
{
    if (!m_open.load() && m_systemAudio.flows.load() && m_microphone.flows.load())
        m_open.store(true);
    return m_open.load();
}

void SampleGate::captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer)
{
    if (!opens())
        return;
    const bool complete = sampleBuffer.frameStatus() == int(FrameStatus::Complete);
    const bool starts = m_startNanoseconds.load() == notStarted;
    if (starts && !complete)
        return;
    ++m_videoBuffers;
    if (complete)
        ++m_completeVideoFrames;
    m_writer->captureEngineDidOutputVideoSampleBuffer(sampleBuffer);
    // Only now has this frame started the writer's session, which sound needs.
    if (starts)
        m_startNanoseconds.store(nanoseconds(sampleBuffer.presentationTime()));
}

void SampleGate::handOnSound(Sound& sound, const SampleBuffer& sampleBuffer,
                             void (CaptureEngineSampleBufferDelegate::*entry)(const SampleBuffer&))
{
    if (!sound.flows.load() && carriesSound(sampleBuffer))
        sound.flows.store(true);
    sound.held.push_back(sampleBuffer);
    const int64_t start = m_startNanoseconds.load();
    if (!opens() || start == notStarted) {
        if (sound.held.size() > 400)
            sound.held.pop_front();
        return;
    }
    while (!sound.held.empty()) {
        const SampleBuffer buffer = startingAt(sound.held.front(), start);
        sound.held.pop_front();
        if (!buffer.isValid())
            continue;
        sound.frames += buffer.audioFrameCount();
        (m_writer.get()->*entry)(buffer);
    }
}

void SampleGate::captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer)
{
    handOnSound(m_systemAudio, sampleBuffer, &CaptureEngineSampleBufferDelegate::captureEngineDidOutputAudioSampleBuffer);
}

void SampleGate::captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer)
{
    handOnSound(m_microphone, sampleBuffer,
                &CaptureEngineSampleBufferDelegate::captureEngineDidOutputMicrophoneSampleBuffer);
}

} // namespace ravelt::test
