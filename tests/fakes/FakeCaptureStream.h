#pragma once

#include "platform/capture/CaptureStream.h"

#include <QList>
#include <coroutine>
#include <map>
#include <optional>

namespace ravelt {

// A capture stream that records what it is asked and emits what a test tells it to.
class FakeCaptureStream : public CaptureStream {
public:
    FakeCaptureStream(ContentFilterRef filter, StreamConfiguration configuration, StreamDelegate* delegate);

    void addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue) override;
    QCoro::Task<> startCapture() override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> updateContentFilter(ContentFilterRef filter) override;
    ContentFilterRef contentFilter() const override { return m_filter; }
    const StreamConfiguration& configuration() const override { return m_configuration; }

    // Failures the next calls report.
    std::optional<Error> addOutputError;
    std::optional<Error> startError;
    std::optional<Error> stopError;
    std::optional<Error> updateError;
    // While true, startCapture and stopCapture wait until released, as a real stream waits for
    // its threads; they resume through the event loop.
    bool holdsStartAndStop = false;
    bool isHeld() const { return bool(m_held); }
    void release();

    StreamDelegate* delegate() const { return m_delegate; }
    bool hasOutput(StreamOutputType type) const { return m_outputs.count(type) != 0; }
    SerialQueue* queueOf(StreamOutputType type) const;
    bool isRunning() const { return m_running; }
    int startCount = 0;
    int stopCount = 0;
    QList<ContentFilterRef> updatedFilters;

    // Hands the buffer to the output of that type on its queue (or at once when it has none).
    void emitSampleBuffer(StreamOutputType type, const SampleBuffer& buffer);
    // Call the delegate on the calling thread, as the stream's own thread would.
    void emitStopWithError(const Error& error);
    void emitVideoEffectStart();
    void emitVideoEffectStop();

private:
    struct Output {
        StreamOutput* output;
        SerialQueue* queue;
    };
    ContentFilterRef m_filter;
    StreamConfiguration m_configuration;
    StreamDelegate* m_delegate;
    std::map<StreamOutputType, Output> m_outputs;
    bool m_running = false;
    std::coroutine_handle<> m_held;
};

} // namespace ravelt
