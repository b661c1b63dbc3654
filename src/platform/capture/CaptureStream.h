#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/capture/StreamConfiguration.h"
#include "platform/core/Error.h"
#include "platform/media/SampleBuffer.h"

#include <QCoro/QCoroTask>

namespace ravelt {

class CaptureStream;
class SerialQueue;

enum class StreamOutputType { screen, audio, microphone };

// Receives the sample buffers of the output types it was added for, on the queue it was added
// with, in order. The buffer is lent for the call only.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sampleBuffer,
                                             StreamOutputType type) = 0;
};

// Hears what happens to a stream. Called on a thread of the stream's, never the main thread.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    // The stream stopped by itself; no more samples follow.
    virtual void streamDidStopWithError(CaptureStream& stream, const Error& error) = 0;
    // The presenter overlay started or stopped compositing the camera into the frames.
    virtual void outputVideoEffectDidStart(CaptureStream& stream) = 0;
    virtual void outputVideoEffectDidStop(CaptureStream& stream) = 0;
};

// A running capture of one content filter. Made by a CaptureStreamFactory; the delegate, the
// outputs and their queues must outlive the stream. Destroying a stream stops it without
// waiting for its threads: a callback already under way may still finish, but none starts
// after the destructor returned. Operations are called on the main thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Fails with outputAlreadyAdded when the type already has an output.
    virtual void addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue) = 0;
    virtual QCoro::Task<> startCapture() = 0;
    virtual QCoro::Task<> stopCapture() = 0;
    // Captures another filter from the next frame on; the configuration stays.
    virtual QCoro::Task<> updateContentFilter(ContentFilterRef filter) = 0;

    virtual ContentFilterRef contentFilter() const = 0;
    virtual const StreamConfiguration& configuration() const = 0;
};

} // namespace ravelt
