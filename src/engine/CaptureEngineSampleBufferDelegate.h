#pragma once

#include "platform/media/SampleBuffer.h"

namespace ravelt {

// The movie writer's three entry points, called by the capture engine on the capture queue of
// each kind: screen frames, system audio and microphone.
class CaptureEngineSampleBufferDelegate {
public:
    virtual ~CaptureEngineSampleBufferDelegate() = default;
    virtual void captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer) = 0;
    virtual void captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer) = 0;
    virtual void captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer) = 0;
};

} // namespace ravelt
