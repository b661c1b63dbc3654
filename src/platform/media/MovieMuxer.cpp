#include "platform/media/MovieMuxer.h"

#include "platform/media/FileOperations.h"
#include "platform/media/FragmentedMovieFinalizer.h"
#include "platform/media/FragmentedMovieIndex.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

namespace ravelt {

namespace {

const QString kErrorDomain = QStringLiteral("ravelt.MediaWriter");

// At most this much of the recording is held in memory before it reaches the file.
constexpr const char* kFragmentDuration = "1000000"; // microseconds
// How long packets of one track wait for a silent other track before they are written.
constexpr int64_t kMaxInterleaveDelta = 500000; // microseconds
constexpr int kIOBufferSize = 256 * 1024;
// How much written movie may wait for a slow disk before the encoders wait too: minutes of
// any recording, so that only a disk that cannot keep up at all holds them.
constexpr size_t kMaximumPendingBytes = 512u * 1024 * 1024;

// A new file survives a power cut only once its folder has been written too. Returns 0 or
// the error.
int syncFolderOf(const QString& path)
{
    FileOperations& files = FileOperations::current();
    const int folder =
        files.open(QFileInfo(path).absolutePath().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0)
        return AVERROR(errno);
    int result = files.fsync(folder) == 0 ? 0 : AVERROR(errno);
    if (files.close(folder) != 0 && result == 0)
        result = AVERROR(errno);
    return result;
}

// Names tried after a taken one: "name-2.mov", "name-3.mov"... and after "name-2.mov",
// "name-3.mov".
constexpr int kMaximumNameAttempts = 1000;

QString nextFreeCandidate(const QString& path, int attempt)
{
    const QFileInfo file(path);
    QString stem = file.completeBaseName();
    int counter = 1;
    const qsizetype dash = stem.lastIndexOf(QLatin1Char('-'));
    bool numbered = false;
    const int existing = dash > 0 ? stem.mid(dash + 1).toInt(&numbered) : 0;
    if (numbered && existing >= 2 && stem.mid(dash + 1) == QString::number(existing)) {
        counter = existing;
        stem.truncate(dash);
    }
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    return file.dir().filePath(stem + QStringLiteral("-%1").arg(counter + attempt) + suffix);
}

} // namespace

Error MovieMuxer::makeError(const QString& what, int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return Error(kErrorDomain, averror, QStringLiteral("%1: %2").arg(what, QString::fromUtf8(text)));
}

MovieMuxer::MovieMuxer(QString path, Container container)
    : m_path(std::move(path))
    , m_container(container)
{
    const char* format = container == Container::MPEG4 ? "mp4" : "mov";
    const int result = avformat_alloc_output_context2(&m_context, nullptr, format, m_path.toUtf8().constData());
    if (result < 0 || !m_context)
        throw makeError(QStringLiteral("Could not create the movie writer"), result < 0 ? result : AVERROR(ENOMEM));
}

MovieMuxer::~MovieMuxer()
{
    abandon();
    avformat_free_context(m_context);
}

int MovieMuxer::writeData(void* opaque, uint8_t* data, int size, AVIODataMarkerType type, int64_t)
{
    auto* self = static_cast<MovieMuxer*>(opaque);
    if (type == AVIO_DATA_MARKER_SYNC_POINT || type == AVIO_DATA_MARKER_BOUNDARY_POINT) {
        // A fragment begins with its own index.
        self->m_fragmentStarted = true;
        self->m_fragmentIndex.clear();
        self->m_readingFragmentIndex = true;
    }
    if (self->m_readingFragmentIndex)
        self->readFragmentIndex(data, size_t(size));
    int64_t offset = self->m_position;
    const uint8_t* bytes = data;
    size_t count = size_t(size);
    std::vector<uint8_t> index;
    // The index, which the muxer hands over whole and only once, after the room left for it.
    if (type == AVIO_DATA_MARKER_HEADER && self->m_indexRoomEnd == self->m_position && self->m_indexRoomEnd > 0) {
        offset -= int64_t(FragmentedMovieIndex::kRoom);
        index = self->m_index.complete(data, size_t(size), uint64_t(offset));
        self->m_lengthFields = self->m_index.lengthFields();
        bytes = index.data();
        count = index.size();
        self->m_indexRoomEnd = 0;
    }
    std::unique_lock lock(self->m_fileMutex);
    // Only a disk that has fallen minutes behind makes the encoder wait.
    self->m_fileIdle.wait(lock, [self] { return self->m_pendingBytes < kMaximumPendingBytes || self->m_fileFailed; });
    std::deque<PendingWrite>& pending = self->m_pending;
    if (pending.empty() || pending.back().fragments >= 0
        || pending.back().offset + int64_t(pending.back().bytes.size()) != offset)
        pending.push_back({offset, {}, -1, {}});
    pending.back().bytes.insert(pending.back().bytes.end(), bytes, bytes + count);
    self->m_pendingBytes += count;
    self->m_position += size;
    self->m_logicalSize = std::max(self->m_logicalSize, self->m_position);
    lock.unlock();
    self->m_fileWork.notify_one();
    return size;
}

void MovieMuxer::readFragmentIndex(const uint8_t* data, size_t size)
{
    m_fragmentIndex.insert(m_fragmentIndex.end(), data, data + size);
    if (m_fragmentIndex.size() < 8)
        return;
    const size_t indexSize = size_t(m_fragmentIndex[0]) << 24 | size_t(m_fragmentIndex[1]) << 16
                             | size_t(m_fragmentIndex[2]) << 8 | m_fragmentIndex[3];
    if (m_fragmentIndex.size() < indexSize)
        return;
    m_index.addFragment(m_fragmentIndex.data(), indexSize);
    m_fragmentIndex.clear();
    m_readingFragmentIndex = false;
}

int64_t MovieMuxer::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<MovieMuxer*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return self->m_logicalSize;
    case SEEK_SET:
        self->m_position = offset;
        return offset;
    case SEEK_CUR:
        self->m_position += offset;
        return self->m_position;
    case SEEK_END:
        self->m_position = self->m_logicalSize + offset;
        return self->m_position;
    }
    return AVERROR(EINVAL);
}

QString MovieMuxer::path() const
{
    std::lock_guard guard(m_stateMutex);
    return m_path;
}

bool MovieMuxer::needsGlobalHeader() const
{
    return m_context->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream* MovieMuxer::addStream()
{
    AVStream* stream = avformat_new_stream(m_context, nullptr);
    // Every track plays: none is an alternative to another, as the muxer takes tracks of one
    // kind without this mark to be.
    if (stream)
        stream->disposition |= AV_DISPOSITION_DEFAULT;
    return stream;
}

void MovieMuxer::nameTrack(int streamIndex, const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    AVStream* stream = m_context->streams[streamIndex];
    // The handler's name, which editors show, and the track's title, which players show.
    av_dict_set(&stream->metadata, "handler_name", utf8.constData(), 0);
    av_dict_set(&stream->metadata, "title", utf8.constData(), 0);
}

void MovieMuxer::describeStreams()
{
    // The dates of the movie, its tracks and their media: when the recording began.
    av_dict_set(&m_context->metadata, "creation_time",
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8().constData(), 0);
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        AVCodecParameters* parameters = m_context->streams[i]->codecpar;
        const AVPixFmtDescriptor* format = parameters->codec_type == AVMEDIA_TYPE_VIDEO
                                               ? av_pix_fmt_desc_get(AVPixelFormat(parameters->format))
                                               : nullptr;
        // A sample description of depth 32 is how readers learn that the pictures carry alpha.
        if (format && (format->flags & AV_PIX_FMT_FLAG_ALPHA))
            parameters->bits_per_coded_sample = 32;
    }
}

void MovieMuxer::open()
{
    std::lock_guard guard(m_mutex);
    FileOperations& files = FileOperations::current();
    // Only a new file: never one that is there already, nor where a link points. The name
    // given was free a moment ago; another recording may have taken it since.
    const QString requested = path();
    QString candidate = requested;
    for (int attempt = 0;; ++attempt) {
        m_fd = files.open(candidate.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (m_fd >= 0)
            break;
        if (errno != EEXIST || attempt + 1 >= kMaximumNameAttempts)
            throw makeError(QStringLiteral("Could not create the movie file"), AVERROR(errno));
        candidate = nextFreeCandidate(requested, attempt + 1);
    }
    {
        std::lock_guard state(m_stateMutex);
        m_path = candidate;
    }
    m_createdFile = true;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    m_context->pb = buffer ? avio_alloc_context(buffer, kIOBufferSize, 1, this, nullptr, nullptr, &MovieMuxer::seek)
                           : nullptr;
    if (!m_context->pb) {
        av_free(buffer);
        files.close(m_fd);
        m_fd = -1;
        throw makeError(QStringLiteral("Could not create the movie file"), AVERROR(ENOMEM));
    }
    m_context->pb->write_data_type = &MovieMuxer::writeData;
    m_context->max_interleave_delta = kMaxInterleaveDelta;
    m_open = true;
    if (const int result = syncFolderOf(candidate); result < 0) {
        closeLocked();
        throw makeError(QStringLiteral("Could not write to the movie's folder"), result);
    }
    m_fileThread = std::thread([this] { fileLoop(); });
    m_syncThread = std::thread([this] { syncLoop(); });

    describeStreams();
    AVDictionary* options = nullptr;
    // The index is written with the first fragment, when the first frame's colours are known.
    av_dict_set(&options, "movflags", "+write_colr+delay_moov", 0);
    av_dict_set(&options, "frag_duration", kFragmentDuration, 0);
    int result = avformat_write_header(m_context, &options);
    av_dict_free(&options);
    // Room for the index to grow into: the muxer writes it with the first fragment.
    if (result >= 0) {
        result = int(std::min<int64_t>(0, avio_seek(m_context->pb, int64_t(FragmentedMovieIndex::kRoom), SEEK_CUR)));
        m_indexRoomEnd = m_position;
    }
    if (result < 0) {
        closeLocked();
        throw makeError(QStringLiteral("Could not write the movie header"), result);
    }
}

void MovieMuxer::writePacket(AVPacket* packet, AVRational encoderTimeBase, int streamIndex)
{
    FailureHandler handler;
    std::optional<Error> failure;
    {
        std::lock_guard guard(m_mutex);
        if (!m_open || m_closed || m_failed || m_stopped) {
            av_packet_unref(packet);
            return;
        }
        AVStream* stream = m_context->streams[streamIndex];
        packet->stream_index = streamIndex;
        av_packet_rescale_ts(packet, encoderTimeBase, stream->time_base);
        const int result = av_interleaved_write_frame(m_context, packet);
        if (result < 0) {
            failure = makeError(QStringLiteral("Could not write to the movie file"), result);
            handler = failLocked(*failure);
        }
        else {
            m_wrotePackets = true;
            commitFragmentLocked();
        }
    }
    if (handler)
        handler(*failure);
}

void MovieMuxer::completeFragment()
{
    FailureHandler handler;
    std::optional<Error> failure;
    {
        std::lock_guard guard(m_mutex);
        if (!m_open || m_closed || m_failed || m_stopped || !m_wrotePackets)
            return;
        const int result = av_write_frame(m_context, nullptr);
        if (result < 0) {
            failure = makeError(QStringLiteral("Could not write to the movie file"), result);
            handler = failLocked(*failure);
        } else {
            commitFragmentLocked();
        }
    }
    if (handler)
        handler(*failure);
}

void MovieMuxer::commitFragmentLocked()
{
    if (!m_fragmentStarted)
        return;
    m_fragmentStarted = false;
    avio_flush(m_context->pb);
    if (m_context->pb->error < 0)
        return; // reported with the next packet
    m_committedSize = m_position;
    {
        std::lock_guard guard(m_fileMutex);
        m_pending.push_back({m_position, {}, ++m_completeFragments, m_index.lengths()});
    }
    m_fileWork.notify_one();
}

void MovieMuxer::fileLoop()
{
    FileOperations& files = FileOperations::current();
    std::unique_lock lock(m_fileMutex);
    for (;;) {
        m_fileWork.wait(lock, [this] { return !m_pending.empty() || m_fileStop; });
        if (m_pending.empty())
            return;
        std::deque<PendingWrite> batch;
        batch.swap(m_pending);
        m_fileBusy = true;
        const bool failed = m_fileFailed;
        lock.unlock();

        std::optional<Error> failure;
        size_t bytes = 0;
        int64_t syncTarget = -1, syncFragments = 0;
        std::vector<uint64_t> syncLengths;
        for (const PendingWrite& write : batch) {
            bytes += write.bytes.size();
            if (failed || failure)
                continue;
            size_t done = 0;
            while (done < write.bytes.size()) {
                const ssize_t result =
                    files.pwrite(m_fd, write.bytes.data() + done, write.bytes.size() - done, write.offset + off_t(done));
                if (result < 0 && errno == EINTR)
                    continue;
                if (result < 0) {
                    failure = makeError(QStringLiteral("Could not write to the movie file"), AVERROR(errno));
                    break;
                }
                done += size_t(result);
            }
            if (!failure && write.fragments >= 0) {
                m_writtenSize = write.offset;
                m_writtenFragments = write.fragments;
                syncTarget = write.offset;
                syncFragments = write.fragments;
                syncLengths = write.lengths;
            }
        }
        if (!failed && !failure && syncTarget >= 0) {
            // Synced on a thread of its own, so that the writes after never wait for it: a
            // kill loses only what was not written.
            {
                std::lock_guard guard(m_syncMutex);
                m_syncPending = true;
                m_syncTarget = syncTarget;
                m_syncTargetFragments = syncFragments;
                m_syncTargetLengths = std::move(syncLengths);
            }
            m_syncWanted.notify_one();
        }
        if (failure) {
            if (const FailureHandler handler = recordFailure(*failure))
                handler(*failure);
        }

        lock.lock();
        if (failure)
            m_fileFailed = true;
        m_pendingBytes -= bytes;
        m_fileBusy = false;
        m_fileIdle.notify_all();
    }
}

void MovieMuxer::syncLoop()
{
    FileOperations& files = FileOperations::current();
    std::vector<uint64_t> writtenLengths;
    std::unique_lock lock(m_syncMutex);
    for (;;) {
        m_syncWanted.wait(lock, [this] { return m_syncPending || m_syncStop; });
        if (!m_syncPending)
            return;
        m_syncPending = false;
        const int64_t target = m_syncTarget;
        const int64_t fragments = m_syncTargetFragments;
        const std::vector<uint64_t> lengths = std::move(m_syncTargetLengths);
        lock.unlock();
        if (files.fdatasync(m_fd) == 0) {
            m_durableSize = target;
            m_durableFragments = fragments;
            // The index tells the lengths of what is on the disk, and the next sync makes them
            // durable too.
            if (const std::optional<Error> error = writeLengths(lengths, writtenLengths)) {
                if (const FailureHandler handler = recordFailure(*error))
                    handler(*error);
                return;
            }
        } else {
            // The system reports a lost write-back once: a later sync would succeed over the
            // hole. Only what was durable before is kept.
            m_syncFailed = true;
            const Error error = makeError(QStringLiteral("Could not write to the movie file"), AVERROR(errno));
            if (const FailureHandler handler = recordFailure(error))
                handler(error);
            return;
        }
        lock.lock();
    }
}

std::optional<Error> MovieMuxer::writeLengths(const std::vector<uint64_t>& lengths, std::vector<uint64_t>& written)
{
    FileOperations& files = FileOperations::current();
    written.resize(m_lengthFields.size());
    for (size_t i = 0; i < m_lengthFields.size() && i < lengths.size(); ++i) {
        if (lengths[i] == written[i])
            continue;
        const FragmentedMovieIndex::LengthField& field = m_lengthFields[i];
        const std::vector<uint8_t> bytes = FragmentedMovieIndex::encodeLength(lengths[i], field.bytes);
        ssize_t result;
        do
            result = files.pwrite(m_fd, bytes.data(), bytes.size(), off_t(field.offset));
        while (result < 0 && errno == EINTR);
        if (result != ssize_t(bytes.size()))
            return makeError(QStringLiteral("Could not write to the movie file"), AVERROR(result < 0 ? errno : EIO));
        written[i] = lengths[i];
    }
    return std::nullopt;
}

void MovieMuxer::waitForFileLocked()
{
    std::unique_lock lock(m_fileMutex);
    m_fileIdle.wait(lock, [this] { return m_pending.empty() && !m_fileBusy; });
}

void MovieMuxer::adoptColorTags(int streamIndex, AVColorPrimaries primaries,
                                AVColorTransferCharacteristic transfer, AVColorSpace matrix)
{
    std::lock_guard guard(m_mutex);
    AVCodecParameters* parameters = m_context->streams[streamIndex]->codecpar;
    if (parameters->color_primaries == AVCOL_PRI_UNSPECIFIED)
        parameters->color_primaries = primaries;
    if (parameters->color_trc == AVCOL_TRC_UNSPECIFIED)
        parameters->color_trc = transfer;
    if (parameters->color_space == AVCOL_SPC_UNSPECIFIED)
        parameters->color_space = matrix;
}

void MovieMuxer::finish()
{
    std::lock_guard guard(m_mutex);
    if (!m_open || m_closed)
        return;
    completeLocked();
    closeLocked();
}

void MovieMuxer::stop()
{
    m_stopped = true;
}

void MovieMuxer::abandon()
{
    std::lock_guard guard(m_mutex);
    if (!m_open || m_closed)
        return;
    // What the encoders had handed over is kept; the muxer's state is whole between packets.
    completeLocked();
    closeLocked();
}

void MovieMuxer::completeLocked()
{
    if (m_failed)
        return;
    const int result = av_write_trailer(m_context);
    if (result >= 0)
        avio_flush(m_context->pb);
    const int ioError = m_context->pb->error;
    if (result < 0 || ioError < 0) {
        failLocked(makeError(QStringLiteral("Could not finish the movie file"), result < 0 ? result : ioError));
        return;
    }
    // The trailer wrote the last fragment, which the index's length takes in too where the
    // movie stays fragmented.
    commitFragmentLocked();
    m_committedSize = m_position;
    // The finisher reads the file: all of it must be there, and known to be on the disk. A
    // sync that fails once the finisher runs would leave a hole under the index it writes,
    // and the system reports a lost write-back once only, so the finisher's own syncs would
    // not see it.
    waitForFileLocked();
    stopSyncThread();
    if (m_failed)
        return;
    // The finisher leaves a file that plays in full, whichever index it holds: cutting it back
    // could remove the index it switched to.
    m_truncateOnFailure = false;
    if (auto error = FragmentedMovieFinalizer::finalize(m_fd))
        failLocked(*error);
}

void MovieMuxer::stopSyncThread()
{
    {
        std::lock_guard guard(m_syncMutex);
        m_syncStop = true;
    }
    m_syncWanted.notify_one();
    // It makes the sync asked for last before it ends.
    if (m_syncThread.joinable())
        m_syncThread.join();
}

void MovieMuxer::closeLocked()
{
    m_closed = true;
    {
        std::lock_guard guard(m_fileMutex);
        m_fileStop = true;
    }
    m_fileWork.notify_one();
    if (m_fileThread.joinable())
        m_fileThread.join();
    stopSyncThread();
    if (m_context->pb) {
        av_freep(&m_context->pb->buffer);
        avio_context_free(&m_context->pb);
    }
    if (m_fd >= 0) {
        FileOperations& files = FileOperations::current();
        // A fragment cut short by the failure would only confuse players, and after a failed
        // sync only what was durable before is known to be whole.
        if (m_failed && m_truncateOnFailure)
            (void)!files.ftruncate(m_fd, m_syncFailed ? std::min<int64_t>(m_durableSize, m_committedSize)
                                         : m_fileFailed ? std::min<int64_t>(m_writtenSize, m_committedSize)
                                                        : m_committedSize);
        if (files.fdatasync(m_fd) != 0)
            failLocked(makeError(QStringLiteral("Could not write to the movie file"), AVERROR(errno)));
        if (files.close(m_fd) != 0)
            failLocked(makeError(QStringLiteral("Could not write to the movie file"), AVERROR(errno)));
        m_fd = -1;
    }
}

MovieMuxer::FailureHandler MovieMuxer::recordFailure(const Error& error)
{
    std::lock_guard guard(m_stateMutex);
    if (m_error)
        return {};
    m_error = error;
    m_failed = true;
    return m_open && !m_closed ? std::exchange(m_failureHandler, {}) : FailureHandler();
}

MovieMuxer::FailureHandler MovieMuxer::failLocked(const Error& error)
{
    return recordFailure(error);
}

void MovieMuxer::fail(const Error& error)
{
    if (const FailureHandler handler = recordFailure(error))
        handler(error);
}

void MovieMuxer::setFailureHandler(FailureHandler handler)
{
    std::lock_guard guard(m_stateMutex);
    m_failureHandler = std::move(handler);
}

bool MovieMuxer::hasFailed() const
{
    return m_failed;
}

std::optional<Error> MovieMuxer::error() const
{
    std::lock_guard guard(m_stateMutex);
    return m_error;
}

void MovieMuxer::setSessionStart(MediaTime time)
{
    std::lock_guard guard(m_stateMutex);
    m_sessionStart = time;
}

MediaTime MovieMuxer::sessionStart() const
{
    std::lock_guard guard(m_stateMutex);
    return m_sessionStart;
}

} // namespace ravelt
