/*
 * Implements the fake capture stream: each call records itself or throws an error the test armed,
 * and the emit methods let a test drive output and delegate events. Outputs sit in a map keyed by
 * output type, so each type has at most one output. A sample buffer reaches its output either at
 * once or through that output's serial queue. With holdsStartAndStop set, startCapture and
 * stopCapture park their coroutine in the single m_held slot until release() resumes it. The
 * counts are raised before the hold, while the armed error and the running flag take effect only
 * after the coroutine resumes.
 */
#include "FakeCaptureStream.h"

#include "platform/capture/StreamError.h"
#include "platform/core/MainThread.h"
#include "platform/core/SerialQueue.h"

#include <utility>

namespace ravelt {

namespace {

// An awaiter that always suspends and stores the suspended coroutine in the referenced slot;
// whoever reads that slot later must resume it.
class Hold {
public:
    explicit Hold(std::coroutine_handle<>& slot)
        : m_slot(slot)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) { m_slot = awaiting; }
    void await_resume() const noexcept {}

private:
    std::coroutine_handle<>& m_slot;
};

} // namespace

FakeCaptureStream::FakeCaptureStream(ContentFilterRef filter, StreamConfiguration configuration,
                                     StreamDelegate* delegate)
    : m_filter(std::move(filter))
    , m_configuration(std::move(configuration))
    , m_delegate(delegate)
{
}

void FakeCaptureStream::addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue)
{
    if (addOutputError)
        throw *addOutputError;
    // A second output of the same type is rejected, not replaced.
    if (m_outputs.count(type))
        throw StreamError::make(StreamErrorCode::outputAlreadyAdded);
    m_outputs[type] = {output, queue};
}

QCoro::Task<> FakeCaptureStream::startCapture()
{
    // Counted before any hold, so a held start already shows startCount 1 while isHeld() is true.
    ++startCount;
    if (holdsStartAndStop)
        co_await Hold(m_held);
    if (startError)
        throw *startError;
    m_running = true;
    co_return;
}

QCoro::Task<> FakeCaptureStream::stopCapture()
{
    ++stopCount;
    if (holdsStartAndStop)
        co_await Hold(m_held);
    if (stopError)
        throw *stopError;
    m_running = false;
    co_return;
}

QCoro::Task<> FakeCaptureStream::updateContentFilter(ContentFilterRef filter)
{
    if (updateError)
        throw *updateError;
    updatedFilters.append(filter);
    m_filter = std::move(filter);
    co_return;
}

void FakeCaptureStream::release()
{
    // std::exchange empties m_held before the resume is posted, so a second release() with nothing
    // held does nothing and a handle is never resumed twice.
    if (const std::coroutine_handle<> held = std::exchange(m_held, {}))
        MainThread::post([held] { held.resume(); });
}

SerialQueue* FakeCaptureStream::queueOf(StreamOutputType type) const
{
    const auto found = m_outputs.find(type);
    return found == m_outputs.end() ? nullptr : found->second.queue;
}

void FakeCaptureStream::emitSampleBuffer(StreamOutputType type, const SampleBuffer& buffer)
{
    const auto found = m_outputs.find(type);
    if (found == m_outputs.end())
        return;
    // Copied out of the map, so the queued lambda carries its own output and queue pointers.
    const Output target = found->second;
    if (!target.queue) {
        target.output->streamDidOutputSampleBuffer(*this, buffer, type);
        return;
    }
    // The lambda captures this, so the stream must outlive any sample still waiting on the queue.
    target.queue->async([this, target, buffer, type] { target.output->streamDidOutputSampleBuffer(*this, buffer, type); });
}

void FakeCaptureStream::emitStopWithError(const Error& error)
{
    // Cleared before the delegate is told, so the delegate already sees the stream as stopped.
    m_running = false;
    if (m_delegate)
        m_delegate->streamDidStopWithError(*this, error);
}

void FakeCaptureStream::emitVideoEffectStart()
{
    if (m_delegate)
        m_delegate->outputVideoEffectDidStart(*this);
}

void FakeCaptureStream::emitVideoEffectStop()
{
    if (m_delegate)
        m_delegate->outputVideoEffectDidStop(*this);
}

} // namespace ravelt
