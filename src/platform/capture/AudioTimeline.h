#pragma once

#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <deque>

namespace ravelt {

// Places the sound of one capture source on the monotonic clock that frames use, as buffers
// of interleaved 32-bit floats whose times run on without gaps or overlaps.
//
// Each chunk read from the source bounds when its first sample was captured: no later than
// it arrived, less what was still queued before it. Moved back by the samples counted since
// the source connected, the lowest bound of the last few seconds is where the sound sits on
// the clock; late deliveries only raise bounds, so they drop out. The sound server's own
// latency figures are not used: a monitor that starts late reports over half a second too
// much for its first seconds. The samples follow the clock: a small difference is closed by
// stretching or squeezing chunks by at most one percent (a source clocked faster or slower
// than the system), a large one, or any in the first second of a source, at once with silence
// or by dropping samples.
class AudioTimeline {
public:
    explicit AudioTimeline(const AudioFormat& format);

    // The source records from `clockNs` on: its first sound, when it comes later, is preceded
    // by silence from then, and what it captured before then is dropped. Without it, the first
    // chunk starts the timeline.
    void startAt(int64_t clockNs);
    // The chunk `samples`, whose first sample was captured at `capturedNs` on the monotonic
    // clock or earlier. Gives the buffer to deliver, invalid when nothing is left of it.
    SampleBuffer place(const QByteArray& samples, int64_t capturedNs);
    // Silence from the end of the last buffer up to `clockNs`, while the source is gone;
    // invalid when none is due.
    SampleBuffer silenceUntil(int64_t clockNs);
    // The source connected again: its sample count starts over, and its next chunk is placed
    // where the clock says, at once.
    void restart();

private:
    struct Bound {
        int64_t capturedNs;
        int64_t offsetNs; // the bound moved back by the samples counted before it
    };
    int64_t framesToNanoseconds(int64_t frames) const;
    int64_t nanosecondsToFrames(int64_t nanoseconds) const;
    QByteArray silence(int64_t frames) const;
    QByteArray stretched(const QByteArray& samples, int frames) const;

    AudioFormat m_format;
    bool m_started = false;
    bool m_aligning = false;
    int64_t m_nextFrame = 0;   // the clock time of the next sample out, in sample periods
    int64_t m_inputFrames = 0; // read since the source connected
    int64_t m_settledNs = 0;   // from when small differences are stretched away
    std::deque<Bound> m_bounds; // of the last few seconds, offsets increasing
};

} // namespace ravelt
