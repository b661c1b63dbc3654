#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaTime.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>
#include <mutex>
#include <optional>

namespace ravelt {

// The movie file shared by the tracks of one writer: each track's encoder thread hands its
// packets here, and one mutex serialises them into the interleaving muxer. It also holds what
// every track must agree on: the session start and the first failure.
class MovieMuxer {
public:
    enum class Container { QuickTimeMovie, MPEG4 };

    MovieMuxer(QString path, Container container); // throws Error
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    Container container() const { return m_container; }
    bool needsGlobalHeader() const;

    // Set-up, before open(): a new stream for a track, in the order tracks were added.
    AVStream* addStream();
    // Opens the file and writes its header. Throws Error.
    void open();

    void writePacket(AVPacket* packet, AVRational encoderTimeBase, int streamIndex);
    // Colour tags learnt from the first frame reach the file's sample description, which the
    // movie muxer writes with the trailer.
    void adoptColorTags(int streamIndex, AVColorPrimaries primaries, AVColorTransferCharacteristic transfer,
                        AVColorSpace matrix);
    // Writes the trailer and closes the file; a failure is recorded.
    void finish();
    // Closes the file as it is, without a trailer.
    void abandon();

    void fail(const Error& error);
    bool hasFailed() const;
    std::optional<Error> error() const;

    void setSessionStart(MediaTime time);
    MediaTime sessionStart() const;

    static Error makeError(const QString& what, int averror);

private:
    void closeLocked();

    QString m_path;
    Container m_container;
    mutable std::mutex m_mutex;
    AVFormatContext* m_context = nullptr;
    bool m_open = false;
    bool m_closed = false;
    std::optional<Error> m_error;
    MediaTime m_sessionStart;
};

} // namespace ravelt
