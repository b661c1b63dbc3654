#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaTime.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ravelt {

// The movie file shared by the tracks of one writer: each track's encoder thread hands its
// packets here, and one mutex serialises them into the interleaving muxer. It also holds what
// every track must agree on: the session start and the first failure.
//
// While recording, the movie is written in fragments of about a second, each made durable on
// the disk as it completes, so that a crash or a power cut leaves a playable file that lacks
// at most the last two seconds. Finishing turns it into a plain movie.
class MovieMuxer {
public:
    enum class Container { QuickTimeMovie, MPEG4 };
    using FailureHandler = std::function<void(const Error&)>;

    MovieMuxer(QString path, Container container); // throws Error
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    Container container() const { return m_container; }
    // The file's path: the one given, or after open() the free name that was taken instead
    // ("name-2.mov"...) when the given one was taken.
    QString path() const;
    // Whether open() created the file.
    bool hasCreatedFile() const { return m_createdFile; }
    bool needsGlobalHeader() const;

    // Set-up, before open(): a new stream for a track, in the order tracks were added.
    AVStream* addStream();
    // Creates the file and writes its header. Throws Error.
    void open();

    void writePacket(AVPacket* packet, AVRational encoderTimeBase, int streamIndex);
    // Ends the current fragment now and makes it durable, rather than once a second of some
    // track has gathered: what was handed over so far survives a crash.
    void completeFragment();
    // Colour tags learnt from the first frame reach the file's sample description, which the
    // movie muxer writes with the trailer.
    void adoptColorTags(int streamIndex, AVColorPrimaries primaries, AVColorTransferCharacteristic transfer,
                        AVColorSpace matrix);
    // Writes the rest of the movie, turns it into a plain one and closes the file; a failure
    // is recorded. After a failure the file is cut back to its last complete fragment.
    void finish();
    // No packet is written any more. Never waits.
    void stop();
    // Closes the file with what it holds: completed like finish() when nothing failed, else
    // cut back to its last complete fragment.
    void abandon();
    // Whether a complete fragment, that is some media that plays, has reached the file.
    bool hasPlayableMedia() const { return (m_syncFailed ? m_durableFragments : m_completeFragments).load() > 0; }

    void fail(const Error& error);
    // Called once, on the thread where writing failed, with the first failure after the file
    // was opened.
    void setFailureHandler(FailureHandler handler);
    bool hasFailed() const;
    std::optional<Error> error() const;

    void setSessionStart(MediaTime time);
    MediaTime sessionStart() const;

    static Error makeError(const QString& what, int averror);

private:
    static int writeData(void* opaque, uint8_t* data, int size, AVIODataMarkerType type, int64_t time);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    // After a packet: a fragment that the muxer completed goes to the disk in full.
    void commitFragmentLocked();
    void completeLocked();
    void closeLocked();
    // Records the first failure; returns the handler to call, outside any mutex.
    FailureHandler recordFailure(const Error& error);
    FailureHandler failLocked(const Error& error);
    void syncLoop();

    QString m_path; // under m_stateMutex
    Container m_container;
    mutable std::mutex m_mutex;
    AVFormatContext* m_context = nullptr;
    int m_fd = -1;
    int64_t m_position = 0;
    int64_t m_committedSize = 0;
    bool m_fragmentStarted = false;
    bool m_wrotePackets = false;
    std::atomic<int64_t> m_completeFragments = 0;
    std::atomic<bool> m_stopped = false;
    std::atomic<bool> m_createdFile = false;
    std::atomic<bool> m_open = false;
    std::atomic<bool> m_closed = false;
    bool m_truncateOnFailure = true;
    MediaTime m_sessionStart;

    // The first failure and the path, apart from the file's mutex so that a sync or a status
    // read never waits for a write.
    mutable std::mutex m_stateMutex;
    std::optional<Error> m_error;
    std::atomic<bool> m_failed = false;
    FailureHandler m_failureHandler;

    // Makes complete fragments durable off the encoder threads.
    std::mutex m_syncMutex;
    std::condition_variable m_syncWanted;
    bool m_syncPending = false;
    bool m_syncStop = false;
    int64_t m_syncTarget = 0;
    int64_t m_syncTargetFragments = 0;
    // The end of the last fragment known to be on the disk, their number, and whether a sync
    // failed.
    std::atomic<int64_t> m_durableSize = 0;
    std::atomic<int64_t> m_durableFragments = 0;
    std::atomic<bool> m_syncFailed = false;
    std::thread m_syncThread;
};

} // namespace ravelt
