/*
 * Drives one MovieMuxer through a movie's life: inputs are checked and collected, each starts its
 * encoder into the muxer as a track, and the file is then opened, finished on a thread of its own
 * or cancelled. m_status, an atomic, is the shared state that finishing and cancelling race on;
 * m_finishMutex guards the finishing thread, which the destructor joins.
 */
#include "platform/media/MediaWriter.h"

#include "platform/media/MovieMuxer.h"
#include "platform/media/PictureSize.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <mutex>

namespace ravelt {

namespace {

void quietenCodecLibraries()
{
    // Encoder statistics and notices would flood the console; failures reach the caller as
    // errors.
    static std::once_flag once;
    // Runs at most once per process, however many writers are made.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace

MediaWriter::MediaWriter(QString path, FileType fileType)
    : m_fileType(fileType)
    , m_muxer(std::make_shared<MovieMuxer>(std::move(path), fileType == FileType::MPEG4
                                                                ? MovieMuxer::Container::MPEG4
                                                                : MovieMuxer::Container::QuickTimeMovie))
{
    quietenCodecLibraries();
}

MediaWriter::~MediaWriter()
{
    // A writer destroyed while writing is cancelled first. The join waits for any finish, whose
    // thread uses this object.
    if (m_status == Status::Writing)
        cancelWriting();
    std::lock_guard guard(m_finishMutex);
    if (m_finishThread.joinable())
        m_finishThread.join();
}

QString MediaWriter::path() const
{
    return m_muxer->path();
}

bool MediaWriter::hasCreatedFile() const
{
    return m_muxer->hasCreatedFile();
}

MediaWriter::Status MediaWriter::status() const
{
    const Status status = m_status;
    // A muxer failure shows as Failed before the stored status catches up.
    if (status == Status::Writing && m_muxer->hasFailed())
        return Status::Failed;
    return status;
}

std::optional<Error> MediaWriter::error() const
{
    return m_muxer->error();
}

bool MediaWriter::canAdd(const MediaWriterInput& input) const
{
    if (m_status != Status::Unknown)
        return false;
    if (std::any_of(m_inputs.begin(), m_inputs.end(), [&](const auto& added) { return added.get() == &input; }))
        return false;
    const bool mp4 = m_fileType == FileType::MPEG4;
    if (const auto& video = input.videoOutputSettings()) {
        if (video->width <= 0 || video->height <= 0 || video->width > kMaximumPictureSide
            || video->height > kMaximumPictureSide)
            return false;
        const bool prores = video->codec == VideoCodecType::ProRes422 || video->codec == VideoCodecType::ProRes4444;
        // An input with video settings is judged on them alone; otherwise audio settings are taken
        // as present.
        return !(mp4 && prores);
    }
    const AudioOutputSettings& audio = *input.audioOutputSettings();
    if (audio.sampleRate <= 0 || audio.numberOfChannels < 1 || audio.numberOfChannels > 8)
        return false;
    if (audio.formatID == AudioFormatID::MPEG4AAC)
        return true;
    // Linear PCM: 16-bit little-endian interleaved integers, and only in a QuickTime movie.
    return !mp4 && audio.linearPCMBitDepth.value_or(16) == 16 && !audio.linearPCMIsFloat.value_or(false)
           && !audio.linearPCMIsBigEndian.value_or(false) && !audio.linearPCMIsNonInterleaved.value_or(false);
}

void MediaWriter::add(const std::shared_ptr<MediaWriterInput>& input)
{
    if (input && canAdd(*input))
        m_inputs.push_back(input);
}

bool MediaWriter::startWriting()
{
    if (m_status != Status::Unknown)
        return false;
    try {
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            // Each input adds one track, in order.
            m_inputs[i]->startEncoding(m_muxer);
            if (!m_inputs[i]->trackName().isEmpty())
                m_muxer->nameTrack(int(i), m_inputs[i]->trackName());
        }
        m_muxer->open();
    } catch (const Error& error) {
        // Every input is aborted, including those already started, and the muxer records the error
        // that error() reports.
        for (const auto& input : m_inputs)
            input->abortEncoding();
        m_muxer->fail(error);
        m_status = Status::Failed;
        return false;
    }
    m_status = Status::Writing;
    return true;
}

void MediaWriter::startSession(MediaTime sourceTime)
{
    // Only the first session start counts.
    if (m_status == Status::Writing && !m_muxer->sessionStart().isValid())
        m_muxer->setSessionStart(sourceTime);
}

void MediaWriter::finishWriting(std::function<void()> completionHandler)
{
    std::lock_guard guard(m_finishMutex);
    if (m_finishThread.joinable()) {
        // Finishing twice: the first finish reports the outcome.
        m_finishThread = std::thread([previous = std::move(m_finishThread), completionHandler]() mutable {
            previous.join();
            if (completionHandler)
                completionHandler();
        });
        return;
    }
    for (const auto& input : m_inputs)
        input->markAsFinished();
    m_finishThread = std::thread([this, completionHandler = std::move(completionHandler)] {
        for (const auto& input : m_inputs)
            input->waitUntilEncoded();
        if (m_status == Status::Writing) {
            m_muxer->finish();
            Status expected = Status::Writing;
            // The compare-exchange keeps a Cancelled status set meanwhile from being overwritten.
            m_status.compare_exchange_strong(expected, m_muxer->hasFailed() ? Status::Failed : Status::Completed);
        }
        if (completionHandler)
            completionHandler();
    });
}

bool MediaWriter::requestCancel()
{
    // The exchange makes cancelling win any race with finishing. A Completed status is restored,
    // and the call returns false.
    const Status previous = m_status.exchange(Status::Cancelled);
    if (previous == Status::Completed) {
        m_status = previous;
        return false;
    }
    m_muxer->stop();
    for (const auto& input : m_inputs)
        input->requestAbortEncoding();
    return true;
}

bool MediaWriter::hasPlayableMedia() const
{
    return m_muxer->hasPlayableMedia();
}

void MediaWriter::setFailureHandler(std::function<void(const Error&)> handler)
{
    m_muxer->setFailureHandler(std::move(handler));
}

void MediaWriter::cancelWriting()
{
    // A completed file is left as it is.
    if (!requestCancel())
        return;
    for (const auto& input : m_inputs)
        input->abortEncoding();
    // The muxer is abandoned only after every input has stopped encoding.
    m_muxer->abandon();
}

} // namespace ravelt
