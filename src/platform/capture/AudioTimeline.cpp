#include "platform/capture/AudioTimeline.h"

#include <algorithm>
#include <cstdlib>

namespace ravelt {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// How long a bound is remembered: long enough to see past a stretch of late deliveries and
// sources that hand over seconds at a time, short enough that a slow source (a sound card's
// clock is off by a few hundredths of a percent) lags by no more than a few milliseconds.
constexpr int64_t kBoundWindowNs = 5 * kNanosecondsPerSecond;
// Differences up to this are clock jitter of the source, left alone.
constexpr int64_t kToleranceNs = kNanosecondsPerSecond / 2000;
// Differences beyond this (over half a frame at 30 fps) are lost or repeated sound, closed at once.
constexpr int64_t kJumpNs = kNanosecondsPerSecond / 50;
// For this long after the source connects, where its first deliveries tell where it really
// lies, every difference is closed at once: stretching would bend the pitch of its start.
constexpr int64_t kSettlingNs = kNanosecondsPerSecond;
// The most a chunk is stretched or squeezed, in parts of its length.
constexpr int kMaxCorrectionDivisor = 100;

} // namespace

AudioTimeline::AudioTimeline(const AudioFormat& format)
    : m_format(format)
{
}

int64_t AudioTimeline::framesToNanoseconds(int64_t frames) const
{
    const int64_t rate = m_format.sampleRate;
    return frames / rate * kNanosecondsPerSecond + frames % rate * kNanosecondsPerSecond / rate;
}

int64_t AudioTimeline::nanosecondsToFrames(int64_t nanoseconds) const
{
    const int64_t rate = m_format.sampleRate;
    return nanoseconds / kNanosecondsPerSecond * rate + nanoseconds % kNanosecondsPerSecond * rate / kNanosecondsPerSecond;
}

QByteArray AudioTimeline::silence(int64_t frames) const
{
    return QByteArray(qsizetype(frames) * m_format.bytesPerFrame(), '\0');
}

QByteArray AudioTimeline::stretched(const QByteArray& samples, int frames) const
{
    const int channels = m_format.channelCount;
    const int inputFrames = int(samples.size() / m_format.bytesPerFrame());
    const auto* in = reinterpret_cast<const float*>(samples.constData());
    QByteArray result(qsizetype(frames) * m_format.bytesPerFrame(), Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(result.data());
    // The first and last samples stay where they are, so that chunks join without a step.
    const double step = double(inputFrames - 1) / double(frames - 1);
    for (int j = 0; j < frames; ++j) {
        const double position = j * step;
        const int i = std::min(int(position), inputFrames - 1);
        const int next = std::min(i + 1, inputFrames - 1);
        const float weight = float(position - i);
        for (int c = 0; c < channels; ++c)
            out[j * channels + c] = in[i * channels + c] + (in[next * channels + c] - in[i * channels + c]) * weight;
    }
    return result;
}

SampleBuffer AudioTimeline::place(const QByteArray& samples, int64_t capturedNs)
{
    const int frames = int(samples.size() / m_format.bytesPerFrame());
    if (frames <= 0)
        return {};
    if (m_inputFrames == 0)
        m_settledNs = capturedNs + kSettlingNs;
    const int64_t offset = capturedNs - framesToNanoseconds(m_inputFrames);
    while (!m_bounds.empty() && m_bounds.back().offsetNs >= offset)
        m_bounds.pop_back();
    m_bounds.push_back({capturedNs, offset});
    while (m_bounds.front().capturedNs < capturedNs - kBoundWindowNs)
        m_bounds.pop_front();
    const int64_t clockFrame = nanosecondsToFrames(m_bounds.front().offsetNs + framesToNanoseconds(m_inputFrames));
    m_inputFrames += frames;

    if (!m_started) {
        m_started = true;
        m_nextFrame = clockFrame;
    }
    const int64_t difference = clockFrame - m_nextFrame;
    QByteArray out;
    const int64_t size = std::llabs(difference);
    if (m_aligning || size > nanosecondsToFrames(kJumpNs)
        || (capturedNs < m_settledNs && size > nanosecondsToFrames(kToleranceNs))) {
        m_aligning = false;
        if (difference >= 0) {
            out = silence(difference) + samples;
        } else {
            const int64_t dropped = -difference;
            if (dropped >= frames)
                return {};
            out = samples.mid(qsizetype(dropped) * m_format.bytesPerFrame());
        }
    } else if (const int64_t limit = frames / kMaxCorrectionDivisor;
               limit > 0 && size > nanosecondsToFrames(kToleranceNs)) {
        out = stretched(samples, frames + int(std::clamp(difference, -limit, limit)));
    } else {
        out = samples;
    }
    const SampleBuffer buffer = SampleBuffer::audio(m_format, out, MediaTime(m_nextFrame, m_format.sampleRate));
    m_nextFrame += out.size() / m_format.bytesPerFrame();
    return buffer;
}

void AudioTimeline::startAt(int64_t clockNs)
{
    m_started = true;
    m_aligning = true;
    m_nextFrame = nanosecondsToFrames(clockNs);
}

SampleBuffer AudioTimeline::silenceUntil(int64_t clockNs)
{
    const int64_t until = nanosecondsToFrames(clockNs);
    if (!m_started || until <= m_nextFrame)
        return {};
    const SampleBuffer buffer = SampleBuffer::audio(m_format, silence(until - m_nextFrame),
                                                    MediaTime(m_nextFrame, m_format.sampleRate));
    m_nextFrame = until;
    return buffer;
}

void AudioTimeline::restart()
{
    m_inputFrames = 0;
    m_bounds.clear();
    m_aligning = m_started;
}

} // namespace ravelt
