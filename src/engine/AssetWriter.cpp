#include "engine/AssetWriter.h"

#include "engine/SettingsStore.h"
#include "platform/core/MainThread.h"
#include "platform/media/PictureSize.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <coroutine>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ravelt {

namespace {

Error fileSystemError(const QString& what, const std::filesystem::path& path, const std::error_code& code)
{
    return Error(AssetWriter::fileSystemErrorDomain(), code.value(),
                 QStringLiteral("%1 “%2”: %3")
                     .arg(what, QString::fromStdString(path.string()), QString::fromStdString(code.message())));
}

// A file of an abandoned recording; a file already gone is no failure.
void deleteFile(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove(path.toStdString(), ignored);
}

double bitrateFactor(VideoCodec codec, VideoQuality quality)
{
    const bool h264 = codec == VideoCodec::h264;
    switch (quality) {
    case VideoQuality::low:
        return h264 ? 0.04 : 0.02;
    case VideoQuality::high:
        return h264 ? 0.6 : 0.4;
    case VideoQuality::medium:
        break;
    }
    return h264 ? 0.2 : 0.15;
}

// The bitrate and key-frame spacing are worked out for at most 60 pictures a second, also when
// the display's own rate lets more come.
int encodingFrameRate(FrameRate rate)
{
    return std::min(capturedFrameRate(rate), 60);
}

const char* qualityName(VideoQuality quality)
{
    switch (quality) {
    case VideoQuality::low:
        return "Low";
    case VideoQuality::high:
        return "High";
    case VideoQuality::medium:
        break;
    }
    return "Medium";
}

// Resumes the awaiting coroutine on the main thread once the writer has completed its file.
class WriterFinish {
public:
    explicit WriterFinish(std::shared_ptr<MediaWriter> writer)
        : m_writer(std::move(writer))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_writer->finishWriting([awaiting] { MainThread::post([awaiting] { awaiting.resume(); }); });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<MediaWriter> m_writer;
};

} // namespace

AssetWriter::AssetWriter()
    : m_logger(QStringLiteral("AssetWriter"))
    , m_background(QStringLiteral("ravelt.AssetWriter.background"))
{
}

AssetWriter::~AssetWriter() = default;

QString AssetWriter::fileSystemErrorDomain()
{
    return QStringLiteral("ravelt.FileSystem");
}

PixelFormat AssetWriter::sourcePixelFormat(bool captureHDR, VideoCodec codec)
{
    if (!captureHDR)
        return PixelFormat::BGRA;
    switch (codec) {
    case VideoCodec::h264:
        return PixelFormat::BGRA;
    case VideoCodec::proRes422:
        return PixelFormat::x422;
    case VideoCodec::proRes4444:
        return PixelFormat::RGhA;
    case VideoCodec::hevc:
        break;
    }
    return PixelFormat::x420;
}

void AssetWriter::setUp(const QUrl& outputURL, SettingsStore& settings, double width, double height)
{
    // The capture engine limits the stream's size the same way, so the two stay equal.
    const int pixelWidth = clampedPictureSide(width);
    const int pixelHeight = clampedPictureSide(height);
    if (!pixelWidth || !pixelHeight)
        throw AssetWriterError(AssetWriterError::Code::failedToCreateWriter);

    const auto fileType = settings.containerFormat() == ContainerFormat::mp4 ? MediaWriter::FileType::MPEG4
                                                                               : MediaWriter::FileType::QuickTimeMovie;
    m_assetWriter = std::make_shared<MediaWriter>(outputURL.toLocalFile(), fileType);
    m_assetWriter->setFailureHandler(
        [self = weak_from_this(), writer = std::weak_ptr<MediaWriter>(m_assetWriter)](const Error& error) {
            MainThread::post([self, writer, error] {
                const std::shared_ptr<AssetWriter> strong = self.lock();
                const std::shared_ptr<MediaWriter> failed = writer.lock();
                if (strong && failed)
                    strong->reportWritingFailure(failed, error);
            });
        });

    m_videoInput = std::make_shared<MediaWriterInput>(makeVideoSettings(settings, width, height));
    m_videoInput->setExpectsMediaDataInRealTime(true);
    if (m_assetWriter->canAdd(*m_videoInput)) {
        m_assetWriter->add(m_videoInput);
        const SourcePixelBufferAttributes attributes{
            static_cast<uint32_t>(sourcePixelFormat(settings.captureHDR(), settings.videoCodec())), pixelWidth,
            pixelHeight};
        m_pixelBufferAdaptor = std::make_shared<PixelBufferAdaptor>(m_videoInput, attributes);
    }

    const auto setUpAudioInput = [&](std::shared_ptr<MediaWriterInput>& input, const QString& name) {
        input = std::make_shared<MediaWriterInput>(makeAudioSettings(settings));
        input->setExpectsMediaDataInRealTime(true);
        input->setTrackName(name);
        if (m_assetWriter->canAdd(*input))
            m_assetWriter->add(input);
    };
    if (settings.captureSystemAudio())
        setUpAudioInput(m_audioInput, QStringLiteral("System Audio"));
    if (settings.captureMicrophone())
        setUpAudioInput(m_microphoneInput, QStringLiteral("Microphone"));

    const HDRPreset preset = settings.hdrPreset();
    const VideoCodec codec = settings.videoCodec();
    m_activeHDRPreset = preset;
    m_tagBuffersWithHDRColorimetry =
        preset != HDRPreset::sdr && (codec == VideoCodec::proRes422 || codec == VideoCodec::proRes4444);

    m_outputURL = outputURL;
    m_hasStartedSession = false;
    m_sessionStartTime = MediaTime::zero();
    m_lastVideoPresentationTime = MediaTime::invalid();
    m_frameCount = 0;
    m_repeatedPictureCount = 0;
    m_screenEndTime = MediaTime::invalid();
    m_lastFrameDuration = MediaTime::invalid();
    m_soundEndTime = MediaTime::invalid();
    m_isFinishing = false;
    m_isStarting = false;
    m_logger.info("AssetWriter configured for output: %s", qUtf8Printable(outputURL.fileName()));
}

VideoOutputSettings AssetWriter::makeVideoSettings(SettingsStore& settings, double width, double height) const
{
    VideoOutputSettings video;
    video.width = clampedPictureSide(width);
    video.height = clampedPictureSide(height);
    const VideoCodec codec = settings.videoCodec();
    const HDRPreset preset = settings.hdrPreset();
    switch (codec) {
    case VideoCodec::h264:
        video.codec = VideoCodecType::H264;
        break;
    case VideoCodec::proRes422:
        video.codec = VideoCodecType::ProRes422;
        break;
    case VideoCodec::proRes4444:
        video.codec = VideoCodecType::ProRes4444;
        break;
    case VideoCodec::hevc:
        video.codec = settings.captureAlphaChannel() ? VideoCodecType::HEVCWithAlpha : VideoCodecType::HEVC;
        break;
    }

    const bool prores = codec == VideoCodec::proRes422 || codec == VideoCodec::proRes4444;
    if (!prores) {
        const VideoQuality quality = settings.videoQuality();
        const int frameRate = encodingFrameRate(settings.frameRate());
        VideoCompressionProperties compression;
        compression.averageBitRate = int64_t(double(video.width) * double(video.height)
                                             * bitrateFactor(codec, quality) * double(frameRate));
        compression.expectedSourceFrameRate = frameRate;
        compression.maximumFrameRate = capturedFrameRate(settings.frameRate());
        compression.maxKeyFrameInterval = frameRate * 2;
        if (codec == VideoCodec::hevc && preset != HDRPreset::sdr) {
            compression.profileLevel = VideoProfileLevel::HEVCMain10AutoLevel;
            compression.hdrMetadataInsertionMode = HDRMetadataInsertionMode::Automatic;
        }
        video.compressionProperties = compression;
        m_logger.info("Video compression: %ld Mbps at %ld fps (%s quality)",
                      long(compression.averageBitRate / 1000000), long(frameRate), qualityName(quality));
    }

    if (preset == HDRPreset::sdr)
        video.colorProperties = VideoColorProperties{ColorName::ITU_R_709_2, ColorName::ITU_R_709_2,
                                                     ColorName::ITU_R_709_2};
    else if (!prores)
        video.colorProperties = VideoColorProperties{ColorName::ITU_R_2020, ColorName::SMPTE_ST_2084_PQ,
                                                     ColorName::ITU_R_2020};
    return video;
}

AudioOutputSettings AssetWriter::makeAudioSettings(SettingsStore& settings) const
{
    AudioOutputSettings audio;
    audio.sampleRate = 48000;
    audio.numberOfChannels = 2;
    if (settings.audioCodec() == AudioCodec::pcm) {
        audio.formatID = AudioFormatID::LinearPCM;
        audio.linearPCMBitDepth = 16;
        audio.linearPCMIsFloat = false;
        audio.linearPCMIsBigEndian = false;
        audio.linearPCMIsNonInterleaved = false;
    } else {
        audio.formatID = AudioFormatID::MPEG4AAC;
        audio.encoderBitRate = 256000;
    }
    return audio;
}

QCoro::Task<> AssetWriter::startWriting()
{
    if (!m_assetWriter || m_isStarting || m_assetWriter->status() != MediaWriter::Status::Unknown)
        throw AssetWriterError(AssetWriterError::Code::writerNotReady);
    const std::shared_ptr<AssetWriter> keepAlive = weak_from_this().lock();
    std::shared_ptr<MediaWriter> writer = m_assetWriter;
    m_isStarting = true;
    // Named, not written inside the co_await: GCC 12 destroys the captures of a lambda
    // temporary there twice. The folder too is made here, away from the main thread, which a
    // folder that stopped answering would freeze.
    struct Opening {
        std::optional<Error> folderFailure;
        bool started = false;
    };
    const std::function<Opening()> open = [writer] {
        Opening opening;
        const std::filesystem::path folder = std::filesystem::path(writer->path().toStdString()).parent_path();
        std::error_code code;
        std::filesystem::create_directories(folder, code);
        if (code)
            opening.folderFailure = fileSystemError(QStringLiteral("Could not create the folder"), folder, code);
        else
            opening.started = writer->startWriting();
        return opening;
    };
    const Opening opening = co_await runOn(m_background, open);
    if (m_assetWriter != writer) {
        // Cancelled or replaced meanwhile: whoever did that has let this recording go.
        if (opening.started)
            abandonStartedWriter(std::move(writer));
        throw AssetWriterError(AssetWriterError::Code::writerNotReady);
    }
    m_isStarting = false;
    if (opening.folderFailure)
        throw *opening.folderFailure;
    if (!opening.started)
        throw AssetWriterError(AssetWriterError::Code::failedToStartWriting, writer->error());
    // Another file may have taken the name since it was chosen: the movie has the next free one.
    m_outputURL = QUrl::fromLocalFile(writer->path());
    m_isWriting = true;
    m_logger.info("AssetWriter started writing");
}

bool AssetWriter::isWriterWriting() const
{
    return m_assetWriter && m_assetWriter->status() == MediaWriter::Status::Writing;
}

void AssetWriter::startSession(MediaTime time)
{
    m_assetWriter->startSession(time);
    m_sessionStartTime = time;
    m_hasStartedSession = true;
    m_logger.info("Session started at time: %f", time.seconds());
}

void AssetWriter::captureEngineDidOutputVideoSampleBuffer(const SampleBuffer& sampleBuffer)
{
    const std::optional<int> status = sampleBuffer.frameStatus();
    if (!status) {
        m_logger.error("Could not extract frame status from sample buffer");
        return;
    }
    if (*status == static_cast<int>(FrameStatus::Idle)) {
        std::lock_guard guard(lock);
        holdStillPicture(sampleBuffer);
        return;
    }
    if (*status != static_cast<int>(FrameStatus::Complete))
        return;
    std::lock_guard guard(lock);
    appendVideoSampleBuffer(sampleBuffer);
}

void AssetWriter::holdStillPicture(const SampleBuffer& sampleBuffer)
{
    // An unchanged screen sends no pictures, yet its time is part of the recording: the last
    // picture is written again every second, so that a crash keeps the still part too, and
    // finishing shows it until the end.
    constexpr MediaTime kHeldPictureInterval{1, 1};
    if (!isWriterWriting() || !m_hasStartedSession || m_frameCount == 0 || !m_videoInput)
        return;
    const MediaTime time = sampleBuffer.presentationTime();
    if (!time.isValid() || !m_lastVideoPresentationTime.isValid() || time <= m_lastVideoPresentationTime)
        return;
    m_screenEndTime = sampleBuffer.duration().isValid() ? time + sampleBuffer.duration() : time;
    if (time - m_lastVideoPresentationTime >= kHeldPictureInterval && m_videoInput->repeatLastPicture(time)) {
        m_lastVideoPresentationTime = time;
        ++m_repeatedPictureCount;
    }
}

void AssetWriter::appendVideoSampleBuffer(const SampleBuffer& sampleBuffer)
{
    if (!isWriterWriting() || !m_videoInput || !m_videoInput->isReadyForMoreMediaData() || !m_pixelBufferAdaptor)
        return;
    const MediaTime time = sampleBuffer.presentationTime();
    if (m_hasStartedSession) {
        if (m_lastVideoPresentationTime.isValid() && time <= m_lastVideoPresentationTime)
            return;
        // System audio started the session after this frame was taken: it lies outside the
        // movie, and counting it would report a frame the file does not hold.
        if (time < m_sessionStartTime)
            return;
    } else {
        startSession(time);
    }

    const PixelBufferRef& image = sampleBuffer.imageBuffer();
    if (!image) {
        m_logger.error("No image buffer in complete video frame");
        return;
    }
    if (m_frameCount == 0)
        logFirstFrameProperties(*image);
    if (m_tagBuffersWithHDRColorimetry) {
        image->colorPrimaries = ColorName::ITU_R_2020;
        image->transferFunction = ColorName::SMPTE_ST_2084_PQ;
        image->yCbCrMatrix = ColorName::ITU_R_2020;
    }

    if (m_pixelBufferAdaptor->append(image, time)) {
        m_lastVideoPresentationTime = time;
        m_screenEndTime = sampleBuffer.duration().isValid() ? time + sampleBuffer.duration() : time;
        m_lastFrameDuration = sampleBuffer.duration();
        if (m_frameCount++ == 0)
            m_logger.info("First video frame appended successfully");
    } else if (const auto error = m_assetWriter->error()) {
        m_logger.error("Failed to append video pixel buffer: %s", qUtf8Printable(error->localizedDescription()));
    } else {
        m_logger.error("Failed to append video pixel buffer - no error available");
    }
}

void AssetWriter::logFirstFrameProperties(const PixelBuffer& image) const
{
    const auto text = [](const std::optional<QString>& value) { return value ? *value : QStringLiteral("none"); };
    QString colorSpace = QStringLiteral("nil");
    if (image.colorSpaceName)
        colorSpace = image.colorSpaceName->isEmpty() ? QStringLiteral("unnamed") : *image.colorSpaceName;
    m_logger.info("First frame buffer properties — pixelFormat: %s (0x%s), colorPrimaries: %s, transferFunction: %s, "
                  "yCbCrMatrix: %s, CGColorSpace: %s",
                  qUtf8Printable(fourCCText(image.formatCode())),
                  qUtf8Printable(QString::number(image.formatCode(), 16).toUpper()),
                  qUtf8Printable(text(image.colorPrimaries)), qUtf8Printable(text(image.transferFunction)),
                  qUtf8Printable(text(image.yCbCrMatrix)), qUtf8Printable(colorSpace));
}

void AssetWriter::captureEngineDidOutputAudioSampleBuffer(const SampleBuffer& sampleBuffer)
{
    std::lock_guard guard(lock);
    appendAudioSampleBuffer(sampleBuffer);
}

void AssetWriter::appendAudioSampleBuffer(const SampleBuffer& sampleBuffer)
{
    if (!isWriterWriting() || !m_audioInput || !m_audioInput->isReadyForMoreMediaData())
        return;
    if (!m_hasStartedSession)
        startSession(sampleBuffer.presentationTime());
    if (!m_audioInput->append(sampleBuffer))
        m_logger.error("Failed to append audio sample buffer");
    else
        noteSoundEnd(sampleBuffer);
}

void AssetWriter::captureEngineDidOutputMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer)
{
    std::lock_guard guard(lock);
    appendMicrophoneSampleBuffer(sampleBuffer);
}

void AssetWriter::appendMicrophoneSampleBuffer(const SampleBuffer& sampleBuffer)
{
    // The microphone never starts the session: its buffers before the first frame or
    // system-audio buffer are dropped, so the movie begins with the picture or system sound.
    if (!isWriterWriting() || !m_microphoneInput || !m_microphoneInput->isReadyForMoreMediaData()
        || !m_hasStartedSession)
        return;
    if (!m_microphoneInput->append(sampleBuffer))
        m_logger.error("Failed to append microphone sample buffer");
    else
        noteSoundEnd(sampleBuffer);
}

QCoro::Task<QUrl> AssetWriter::finishWriting()
{
    const std::shared_ptr<AssetWriter> keepAlive = weak_from_this().lock();
    std::shared_ptr<MediaWriter> writer;
    QUrl url;
    bool noFramesWritten = false;
    {
        std::lock_guard guard(lock);
        if (!m_assetWriter || !m_isWriting)
            throw AssetWriterError(AssetWriterError::Code::writerNotReady);
        if (!m_outputURL)
            throw AssetWriterError(AssetWriterError::Code::noOutputURL);
        m_logger.info("Finishing writing - status: %ld, session started: %{bool}d, frames written: %ld",
                      static_cast<long>(m_assetWriter->status()), m_hasStartedSession, long(m_frameCount));
        if (m_repeatedPictureCount > 0)
            m_logger.info("The still picture was written again %ld times", long(m_repeatedPictureCount));
        if (!m_hasStartedSession) {
            m_logger.error("No frames were written - session was never started");
            noFramesWritten = true;
        } else {
            m_isFinishing = true;
            if (m_videoInput && m_frameCount > 0)
                m_videoInput->markAsFinished(lastPictureRepeatTime());
            for (const auto& input : {m_videoInput, m_audioInput, m_microphoneInput})
                if (input)
                    input->markAsFinished();
            writer = m_assetWriter;
            url = *m_outputURL;
        }
    }
    if (noFramesWritten) {
        {
            std::lock_guard guard(lock);
            cancel();
        }
        co_await waitUntilCancelled();
        throw AssetWriterError(AssetWriterError::Code::noFramesWritten);
    }

    co_await WriterFinish(writer);

    std::lock_guard guard(lock);
    // A cancel during the wait released the writer; a new recording may even have replaced it.
    if (m_assetWriter != writer)
        throw AssetWriterError(AssetWriterError::Code::writerNotReady);
    if (writer->status() == MediaWriter::Status::Failed) {
        const std::optional<Error> error = writer->error();
        m_logger.error("AssetWriter failed: %s",
                       error ? qUtf8Printable(error->localizedDescription()) : "unknown error");
        throw AssetWriterError(AssetWriterError::Code::writingFailed, error);
    }
    const long frames = long(m_frameCount);
    writer.reset();
    resetRecordingState();
    m_logger.info("AssetWriter finished writing %ld frames to: %s", frames, qUtf8Printable(url.fileName()));
    co_return url;
}

std::optional<QString> AssetWriter::cancel()
{
    // A finished movie stays (there is no writer any more), and so does the file of an
    // unfinished one that already plays: after a full disk or a failed stop it is what is left
    // of the recording. Only a file without playable media is deleted.
    // Only a file this writer created is ever deleted.
    std::optional<QString> fileToDelete;
    std::optional<QString> keptFile;
    if (m_assetWriter && m_isStarting) {
        // The background queue is opening this writer right now; it stops it once that is done.
        m_isStarting = false;
        abandonStartedWriter(m_assetWriter);
    } else if (m_assetWriter) {
        // Under the caller's lock only the request: the encoders may be in the middle of a
        // long frame, and every capture queue waits for this lock. The wait for them and the
        // closing of the file happen on the background queue.
        m_assetWriter->requestCancel();
        if (m_assetWriter->hasCreatedFile())
            (m_assetWriter->hasPlayableMedia() ? keptFile : fileToDelete) = m_assetWriter->path();
        // Deleted once the encoders have let go of it, away from the main thread, which a
        // hung disk would freeze.
        m_background.async([writer = m_assetWriter, fileToDelete] {
            writer->cancelWriting();
            if (fileToDelete)
                deleteFile(*fileToDelete);
        });
    }
    resetRecordingState();
    if (keptFile)
        m_logger.info("Keeping the partial recording: %s", qUtf8Printable(QFileInfo(*keptFile).fileName()));
    m_outputURL.reset();
    m_logger.info("AssetWriter cancelled");
    return keptFile;
}

void AssetWriter::setWritingFailedHandler(std::function<void(const Error&)> handler)
{
    m_writingFailedHandler = std::move(handler);
}

void AssetWriter::reportWritingFailure(const std::shared_ptr<MediaWriter>& writer, const Error& error)
{
    {
        std::lock_guard guard(lock);
        // Finishing reports its own failure; a cancelled or replaced recording none.
        if (m_assetWriter != writer || !m_isWriting || m_isFinishing)
            return;
    }
    m_logger.error("Writing failed while recording: %s", qUtf8Printable(error.localizedDescription()));
    if (m_writingFailedHandler)
        m_writingFailedHandler(AssetWriterError(AssetWriterError::Code::writingFailed, error));
}

void AssetWriter::noteSoundEnd(const SampleBuffer& sampleBuffer)
{
    const AudioFormat& format = sampleBuffer.audioFormat();
    if (format.sampleRate <= 0 || !sampleBuffer.presentationTime().isValid())
        return;
    const MediaTime end = sampleBuffer.presentationTime() + MediaTime(sampleBuffer.audioFrameCount(), format.sampleRate);
    if (!m_soundEndTime.isValid() || end > m_soundEndTime)
        m_soundEndTime = end;
}

MediaTime AssetWriter::lastPictureRepeatTime() const
{
    // The picture track ends with the recording, that is with its last screen frame or sound,
    // whichever is later: a screen that stood still to the end shows its last picture until
    // then. Within a frame it already does; a repeat closer than a frame would break the
    // frame rate. The repeat keeps to the frames' grid, a whole number of frames after the last
    // picture, so that a reader guessing the frame rate from the pictures' times finds theirs.
    const MediaTime end =
        m_soundEndTime.isValid() && m_soundEndTime > m_screenEndTime ? m_soundEndTime : m_screenEndTime;
    if (!end.isValid() || !m_lastVideoPresentationTime.isValid())
        return MediaTime::invalid();
    const MediaTime frame = m_lastFrameDuration.isValid() && m_lastFrameDuration > MediaTime::zero()
                                ? m_lastFrameDuration
                                : MediaTime(1, 30);
    const double wholeFrames =
        std::floor((end - frame - m_lastVideoPresentationTime).seconds() / frame.seconds() + 1e-6);
    if (wholeFrames < 1)
        return MediaTime::invalid();
    return m_lastVideoPresentationTime + MediaTime(frame.value() * int64_t(wholeFrames), frame.timescale());
}

void AssetWriter::resetRecordingState()
{
    m_isWriting = false;
    m_hasStartedSession = false;
    m_lastVideoPresentationTime = MediaTime::invalid();
    m_activeHDRPreset = HDRPreset::sdr;
    m_tagBuffersWithHDRColorimetry = false;
    m_frameCount = 0;
    m_repeatedPictureCount = 0;
    m_screenEndTime = MediaTime::invalid();
    m_lastFrameDuration = MediaTime::invalid();
    m_soundEndTime = MediaTime::invalid();
    m_isFinishing = false;
    m_isStarting = false;
    // Closing encoders takes a while (tens of milliseconds for some), and so may the last
    // reference to the file.
    m_background.async([writer = std::exchange(m_assetWriter, nullptr),
                        inputs = std::array{std::exchange(m_videoInput, nullptr), std::exchange(m_audioInput, nullptr),
                                            std::exchange(m_microphoneInput, nullptr)},
                        adaptor = std::exchange(m_pixelBufferAdaptor, nullptr)]() mutable {
        adaptor.reset();
        inputs = {};
        writer.reset();
    });
}

QCoro::Task<> AssetWriter::waitUntilCancelled()
{
    const std::shared_ptr<AssetWriter> keepAlive = weak_from_this().lock();
    // The queue runs its work in order: once this has run, so has every cancel before it.
    const std::function<void()> nothing = [] {};
    co_await runOn(m_background, nothing);
}

void AssetWriter::abandonStartedWriter(std::shared_ptr<MediaWriter> writer)
{
    m_background.async([writer = std::move(writer)] {
        writer->cancelWriting();
        if (writer->hasCreatedFile() && !writer->hasPlayableMedia())
            deleteFile(writer->path());
    });
}

} // namespace ravelt
