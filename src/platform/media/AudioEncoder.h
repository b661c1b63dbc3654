#pragma once

#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MovieMuxer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/TrackEncoder.h"

#include <memory>

struct SwrContext;
struct AVAudioFifo;

namespace ravelt {

// An audio track: resamples interleaved PCM of any rate and layout to the track's format and
// encodes it in codec-sized frames on the track's own thread. Samples lie on one continuous
// timeline from the session start: a gap in the input is filled with silence, input from
// before the session start is cut off.
class AudioEncoder {
public:
    // Adds the track's stream to the muxer and opens the encoder. Throws Error.
    AudioEncoder(std::shared_ptr<MovieMuxer> muxer, const AudioOutputSettings& settings, size_t capacity);
    ~AudioEncoder();

    int sampleRate() const { return m_encoder->codec()->sample_rate; }
    bool hasRoom() const { return m_encoder->work().hasRoom(); }
    // startSample: where the buffer begins, in output samples from the session start.
    bool append(const SampleBuffer& buffer, int64_t startSample);
    void finish();
    void waitUntilDone() { m_encoder->work().waitUntilDone(); }
    void requestAbort() { m_encoder->work().requestAbort(); }
    void abort() { m_encoder->work().abort(); }

private:
    void encodeSamples(const AudioFormat& format, const QByteArray& data, int64_t startSample);
    bool prepareResampler(const AudioFormat& format);
    void ensureScratch(int frames);
    void writeToFifo(const uint8_t* const* planes, int frames);
    void writeSilence(int64_t frames);
    void drainFifo(bool all);

    std::shared_ptr<MovieMuxer> m_muxer;
    SwrContext* m_resampler = nullptr;
    std::optional<AudioFormat> m_inputFormat;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    uint8_t** m_scratch = nullptr;
    int m_scratchCapacity = 0;
    int m_frameSize = 1024;
    bool m_started = false;
    int64_t m_nextSample = 0; // timeline position just after what the fifo holds
    std::unique_ptr<TrackEncoder> m_encoder;
};

} // namespace ravelt
