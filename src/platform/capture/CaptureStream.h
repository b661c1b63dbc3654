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

// Hears what happens to a stream. Called on a thread of the stream's, never the main thread;
// a call must not wait for the main thread, whose destruction of the stream waits for it.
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
// waiting for its threads to end: once the destructor returned, no delegate call is under way
// and no callback starts. A handler of an output that already runs on its queue may still
// finish; the owner destroys the queues after the stream, which lets it. An operation may be
// awaited past the stream's destruction: it then completes without touching the stream.
// Operations are called on the main thread.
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
