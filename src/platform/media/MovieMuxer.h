#pragma once

#include "platform/core/Error.h"
#include "platform/media/FragmentedMovieIndex.h"
#include "platform/media/MediaTime.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravelt {

// The movie file shared by the tracks of one writer: each track's encoder thread hands its
// packets here, and one mutex serialises them into the interleaving muxer, which writes to
// memory; a file thread of its own takes that to the disk. It also holds what every track
// must agree on: the session start and the first failure, which are read without waiting
// for either.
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

    // Set-up, before open(): a new stream for a track, in the order tracks were added, and the
    // name players and editors show for it.
    AVStream* addStream();
    void nameTrack(int streamIndex, const QString& name);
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
    bool hasPlayableMedia() const
    {
        return (m_syncFailed ? m_durableFragments : m_fileFailed ? m_writtenFragments : m_completeFragments).load() > 0;
    }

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
    // Gathers a fragment's own index as the muxer writes it, and learns the movie's length from it.
    void readFragmentIndex(const uint8_t* data, size_t size);
    // After a packet: a fragment that the muxer completed goes to the disk in full.
    void commitFragmentLocked();
    // What the sample descriptions and headers say beyond the codecs' own parameters.
    void describeStreams();
    void completeLocked();
    void closeLocked();
    // Waits for the sync asked for last, and ends the sync thread.
    void stopSyncThread();
    // Records the first failure; returns the handler to call, outside any mutex.
    FailureHandler recordFailure(const Error& error);
    FailureHandler failLocked(const Error& error);
    // The file thread: writes what the muxer produced, and has each complete fragment synced.
    void fileLoop();
    // The sync thread: makes the complete fragments written so far durable.
    void syncLoop();
    // Puts the lengths in the index where they differ from those `written` before; returns the
    // error of a write that failed.
    std::optional<Error> writeLengths(const std::vector<uint64_t>& lengths, std::vector<uint64_t>& written);
    // Until the file thread has written everything.
    void waitForFileLocked();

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
    // The index, completed where the muxer writes it, after the room reserved for it, and the
    // movie's length as the fragments are written.
    FragmentedMovieIndex m_index;
    int64_t m_indexRoomEnd = 0;
    std::vector<uint8_t> m_fragmentIndex;
    bool m_readingFragmentIndex = false;
    // Where the index keeps the length; set before the first fragment is written, and read by
    // the sync thread after.
    std::vector<FragmentedMovieIndex::LengthField> m_lengthFields;

    // The first failure and the path, apart from the file's mutex so that a sync or a status
    // read never waits for a write.
    mutable std::mutex m_stateMutex;
    std::optional<Error> m_error;
    std::atomic<bool> m_failed = false;
    FailureHandler m_failureHandler;
    MediaTime m_sessionStart;

    // What the muxer wrote, on its way to the disk: the encoders hand it over and go on, and
    // the file thread writes it. An entry with `fragments` set ends that many complete
    // fragments, which the index's `lengths` take in, and writes nothing.
    struct PendingWrite {
        int64_t offset;
        std::vector<uint8_t> bytes;
        int64_t fragments;
        std::vector<uint64_t> lengths;
    };
    int64_t m_logicalSize = 0; // what the file's size will be; under m_mutex
    std::mutex m_fileMutex;
    std::condition_variable m_fileWork;
    std::condition_variable m_fileIdle;
    std::deque<PendingWrite> m_pending;
    size_t m_pendingBytes = 0;
    bool m_fileBusy = false;
    bool m_fileStop = false;
    std::atomic<bool> m_fileFailed = false;
    // The end of the last complete fragment written, and of the last known to be on the disk;
    // their numbers; whether a sync failed.
    std::atomic<int64_t> m_writtenSize = 0;
    std::atomic<int64_t> m_writtenFragments = 0;
    std::atomic<int64_t> m_durableSize = 0;
    std::atomic<int64_t> m_durableFragments = 0;
    std::atomic<bool> m_syncFailed = false;
    std::thread m_fileThread;
    std::mutex m_syncMutex;
    std::condition_variable m_syncWanted;
    bool m_syncPending = false;
    bool m_syncStop = false;
    int64_t m_syncTarget = 0;
    int64_t m_syncTargetFragments = 0;
    std::vector<uint64_t> m_syncTargetLengths;
    std::thread m_syncThread;
};

} // namespace ravelt
