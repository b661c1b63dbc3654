#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MediaWriterInput.h"
#include "platform/media/MediaWriterStatus.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravelt {

class MovieMuxer;

// Writes one movie file of one type from the tracks added to it. Create, add inputs, start
// writing, start the session at the source time that becomes the movie's zero, append through
// the inputs, then finish (asynchronously) or cancel. Cancelling leaves the partial file,
// completed as far as it goes; a crash leaves it playable up to its last second or two.
class MediaWriter {
public:
    using Status = MediaWriterStatus;
    enum class FileType { QuickTimeMovie, MPEG4 };

    // Throws Error when no writer can be made for the type. The file is created by
    // startWriting.
    MediaWriter(QString path, FileType fileType);
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // The path given, or once writing started the file's: when the given name was taken by
    // then, the next free one ("name-2.mov"...).
    QString path() const;
    // Whether startWriting created the file, which is then this writer's own.
    bool hasCreatedFile() const;
    FileType fileType() const { return m_fileType; }
    Status status() const;
    std::optional<Error> error() const;

    // Whether the input can be added: only before writing starts, once, and only codecs the
    // file type can hold (an MPEG-4 file holds H.264, HEVC and AAC only).
    bool canAdd(const MediaWriterInput& input) const;
    // Tracks are written in the order they were added. Ignored when canAdd is false.
    void add(const std::shared_ptr<MediaWriterInput>& input);

    // Opens the encoders and creates the file, never replacing one nor following a link.
    // False, with error() set, when that fails.
    bool startWriting();
    void startSession(MediaTime sourceTime);
    // Marks every input finished, drains the encoders and completes the file on a thread of
    // its own, then calls the handler there.
    void finishWriting(std::function<void()> completionHandler);
    // Stops writing at once and closes the file as it is. Never blocks for long: the
    // encoders drop what is queued.
    void cancelWriting();
    // The part of cancelling that never waits: writing stops and the encoders drop what is
    // queued, but the frame each one is encoding may still be under way. cancelWriting or
    // the destructor waits for them and closes the file. False for a completed file.
    bool requestCancel();

    // Whether the file holds media that plays: at least its first second, or a finished movie.
    bool hasPlayableMedia() const;
    // Called once, on an encoder thread, when writing fails after startWriting (a full disk,
    // an I/O or encoder error). Set it before startWriting.
    void setFailureHandler(std::function<void(const Error&)> handler);

private:
    FileType m_fileType;
    std::shared_ptr<MovieMuxer> m_muxer;
    std::vector<std::shared_ptr<MediaWriterInput>> m_inputs;
    std::atomic<Status> m_status = Status::Unknown;
    std::mutex m_finishMutex;
    std::thread m_finishThread;
};

} // namespace ravelt
