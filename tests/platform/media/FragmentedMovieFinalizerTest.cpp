/*
 * Tests FragmentedMovieFinalizer, which turns a fragmented movie, given by its open descriptor,
 * into one without fragments and with a single index box at the end. The parameterized cases
 * record five seconds with MediaWriter, remux that recording with libavformat into a plain and a
 * fragmented copy, finalize a copy of the fragmented one, and compare every packet and track
 * timing with the plain copy. Further tests expect the bytes left unchanged for a plain movie and
 * for damaged fragmented ones, and expect 64-bit chunk offsets and the same decoded pictures for
 * fragments past a 4.5 GiB sparse hole. The last two tests run the ffmpeg program.
 */
#include "MovieFileProbe.h"
#include "SyntheticMedia.h"
#include "platform/media/FragmentedMovieFinalizer.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/PixelBufferAdaptor.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

// One demuxed packet, reduced to what both files must agree on: the CRC of its bytes stands for
// its data, and flags keep only the key bit.
struct Packet {
    int stream;
    int64_t pts, dts, duration;
    int size, flags;
    uint32_t crc;
    bool operator==(const Packet&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Packet& p)
{
    return out << "stream " << p.stream << " pts " << p.pts << " dts " << p.dts << " duration " << p.duration
               << " size " << p.size << " flags " << p.flags;
}

// A track's start and length in seconds.
struct StreamTiming {
    // Start and duration already converted from time-base ticks to seconds.
    double start, duration;
};

// The same start, and the same length give or take the last sample, whose duration a plain
// index of the muxer derives differently.
void expectSameTiming(const std::vector<StreamTiming>& actual, const std::vector<StreamTiming>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-6) << "stream " << i;
        // 1/30 s is one picture at the recording's 30 fps, the most a last sample's length may
        // differ.
        EXPECT_NEAR(actual[i].duration, expected[i].duration, 1.0 / 30 + 1e-6) << "stream " << i;
    }
}

struct MovieContents {
    std::vector<StreamTiming> streams;
    std::vector<Packet> packets;
};

MovieContents readMovie(const QString& path)
{
    MovieContents contents;
    AVFormatContext* context = nullptr;
    // An unreadable file yields empty contents, so the callers' size assertions fail instead of
    // reading through a null context.
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return contents;
    // Probing fills in stream start and duration; its result is not checked.
    avformat_find_stream_info(context, nullptr);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        contents.streams.push_back({context->streams[i]->start_time * av_q2d(context->streams[i]->time_base),
                                    context->streams[i]->duration * av_q2d(context->streams[i]->time_base)});
    AVPacket* packet = av_packet_alloc();
    // Each packet's CRC-32 starts from 0 with the IEEE table.
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    while (av_read_frame(context, packet) >= 0) {
        contents.packets.push_back({packet->stream_index, packet->pts, packet->dts, packet->duration, packet->size,
                                    packet->flags & AV_PKT_FLAG_KEY, av_crc(table, 0, packet->data, packet->size)});
        // Unreferencing after each copy lets the single AVPacket be reused for the next read.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return contents;
}

// Copies every packet of a movie into a new one, fragmented or plain, as the movie muxer
// writes it.
void remux(const QString& from, const QString& to, bool fragmented)
{
    AVFormatContext* input = nullptr;
    ASSERT_GE(avformat_open_input(&input, from.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, nullptr, to.toUtf8().constData()), 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar);
        // The input time base is only a request; the muxer may change it when the header is
        // written, so each packet is rescaled below.
        stream->time_base = input->streams[i]->time_base;
    }
    ASSERT_GE(avio_open(&output->pb, to.toUtf8().constData(), AVIO_FLAG_WRITE), 0);
    AVDictionary* options = nullptr;
    // delay_moov with frag_duration makes the output fragmented; write_colr is set in both copies
    // so they differ only in fragmenting.
    av_dict_set(&options, "movflags", fragmented ? "+write_colr+delay_moov" : "+write_colr", 0);
    if (fragmented)
        av_dict_set(&options, "frag_duration", "1000000", 0);
    ASSERT_GE(avformat_write_header(output, &options), 0);
    av_dict_free(&options);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                             output->streams[packet->stream_index]->time_base);
        // The input's byte position means nothing in the output, so it is cleared.
        packet->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(output), 0);
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
}

struct FinalizerCase {
    const char* name;
    MediaWriter::FileType fileType;
    VideoCodecType codec;
    bool pcm;
    // A negative-free delay; audio buffers timed before it are skipped, so the sound track starts
    // later than the pictures.
    double audioDelay; // seconds after the first picture
};

std::ostream& operator<<(std::ostream& out, const FinalizerCase& c)
{
    return out << c.name;
}

class FragmentedMovieFinalizerTest : public ::testing::TestWithParam<FinalizerCase> {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Five seconds of moving pictures at 30 fps with a tone that starts later.
    void record(const QString& file)
    {
        const FinalizerCase& c = GetParam();
        MediaWriter writer(file, c.fileType);
        VideoOutputSettings video;
        video.codec = c.codec;
        video.width = 320;
        video.height = 180;
        video.compressionProperties = VideoCompressionProperties{1000000, 30, 60, {}, {}};
        auto videoInput = std::make_shared<MediaWriterInput>(video);
        AudioOutputSettings audio;
        if (c.pcm) {
            audio.formatID = AudioFormatID::LinearPCM;
            audio.linearPCMBitDepth = 16;
        } else {
            audio.encoderBitRate = 128000;
        }
        auto audioInput = std::make_shared<MediaWriterInput>(audio);
        writer.add(videoInput);
        writer.add(audioInput);
        PixelBufferAdaptor adaptor(videoInput, {uint32_t(PixelFormat::BGRA), 320, 180});
        ASSERT_TRUE(writer.startWriting());
        // Picture i is timed 50 + i/30 s from this session start, and audio buffer k 50 + 0.02·k
        // s.
        writer.startSession(MediaTime::fromSeconds(50.0));
        SyntheticVideo pictures(PixelFormat::BGRA, 320, 180);
        const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32};
        int audioBuffers = 0;
        for (int i = 0; i < 150; ++i) {
            // Waits for the video input to accept more; yielding lets the writer's threads run.
            while (!videoInput->isReadyForMoreMediaData())
                std::this_thread::yield();
            ASSERT_TRUE(adaptor.append(pictures.image(i), MediaTime::fromSeconds(50.0 + i / 30.0)));
            // After each picture, 20 ms buffers (960 frames at 48 kHz) are added until they pass
            // that picture's end, skipping those before the delay: with a 0.5 s delay buffer 25 is
            // the first appended, during picture 15, since 0.5 < 16/30.
            for (; audioBuffers * 0.02 < (i + 1) / 30.0; ++audioBuffers)
                if (audioBuffers * 0.02 >= c.audioDelay)
                    ASSERT_TRUE(audioInput->append(toneBuffer(stereo, 960, 50.0 + audioBuffers * 0.02)));
        }
        // finishWriting reports through its callback; the promise keeps record from returning
        // before then.
        std::promise<void> done;
        writer.finishWriting([&] { done.set_value(); });
        done.get_future().wait();
        ASSERT_EQ(writer.status(), MediaWriter::Status::Completed);
    }

    QTemporaryDir m_dir;
};

} // namespace

// The index built from the fragments says what the muxer's own plain index says of the same
// packets: every packet's times, size, key flag and bytes, and each track's start and length.
TEST_P(FragmentedMovieFinalizerTest, IndexesTheFragmentsAsAPlainMovieOfTheSamePackets)
{
    const QString extension = GetParam().fileType == MediaWriter::FileType::MPEG4 ? ".mp4" : ".mov";
    const QString recorded = path("recorded" + extension), plain = path("plain" + extension),
                  fragmented = path("fragmented" + extension), finalized = path("finalized" + extension);
    ASSERT_NO_FATAL_FAILURE(record(recorded));
    ASSERT_NO_FATAL_FAILURE(remux(recorded, plain, false));
    ASSERT_NO_FATAL_FAILURE(remux(recorded, fragmented, true));
    // Finalizing works in place, so a copy of the fragmented file is given to it.
    ASSERT_TRUE(QFile::copy(fragmented, finalized));

    const int fd = ::open(finalized.toLocal8Bit().constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::optional<Error> error = FragmentedMovieFinalizer::finalize(fd);
    ::close(fd);
    // The streamed message is built only when the assertion fails, which is when error holds a
    // value.
    ASSERT_FALSE(error) << error->localizedDescription().toStdString();

    const std::vector<std::string> boxes = topLevelBoxTypes(finalized);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "mfra"), 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_EQ(boxes.back(), "moov");
    // More than three media-data boxes remain, so the one-second fragments' data is not merged
    // into one box.
    EXPECT_GT(std::count(boxes.begin(), boxes.end(), "mdat"), 3) << "fragments of a second";

    const MovieContents expected = readMovie(plain);
    const MovieContents actual = readMovie(finalized);
    ASSERT_EQ(expected.streams.size(), 2u);
    expectSameTiming(actual.streams, expected.streams);
    // Both files hold the same packets in total; the per-track checks below compare their order
    // within each track.
    ASSERT_EQ(actual.packets.size(), expected.packets.size());
    // The packets of a track in order; the two files interleave the tracks differently.
    for (int stream = 0; stream < 2; ++stream) {
        std::vector<Packet> want, got;
        for (const Packet& p : expected.packets)
            if (p.stream == stream)
                want.push_back(p);
        for (const Packet& p : actual.packets)
            if (p.stream == stream)
                got.push_back(p);
        ASSERT_EQ(got.size(), want.size()) << "stream " << stream;
        // A fragment's last sample lasts as long as its muxer guessed, as in the time check.
        ASSERT_FALSE(got.empty());
        // The two muxers derive the last sample's length differently, so it is made equal; every
        // other field must match exactly.
        got.back().duration = want.back().duration;
        // The sizes were asserted equal, so both iterators stay valid for the message, which is
        // built only on a mismatch.
        const auto [gotDiffers, wantDiffers] = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(gotDiffers == got.end()) << "packet " << (gotDiffers - got.begin()) << " of stream " << stream
                                             << ": " << *gotDiffers << " instead of " << *wantDiffers;
    }

    // The writer's own file is a plain movie too, and the same packets.
    const std::vector<std::string> recordedBoxes = topLevelBoxTypes(recorded);
    EXPECT_EQ(std::count(recordedBoxes.begin(), recordedBoxes.end(), "moof"), 0);
    EXPECT_EQ(recordedBoxes.back(), "moov");
    // Only timing is compared for the recording itself; its packets are the source of both copies.
    expectSameTiming(readMovie(recorded).streams, expected.streams);
}

TEST_P(FragmentedMovieFinalizerTest, LeavesAPlainMovieAlone)
{
    const QString extension = GetParam().fileType == MediaWriter::FileType::MPEG4 ? ".mp4" : ".mov";
    const QString recorded = path("recorded" + extension), plain = path("plain" + extension);
    ASSERT_NO_FATAL_FAILURE(record(recorded));
    ASSERT_NO_FATAL_FAILURE(remux(recorded, plain, false));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const int fd = ::open(plain.toLocal8Bit().constData(), O_RDWR);
    // A plain movie gives no error, and the reread bytes must equal those read before.
    EXPECT_FALSE(FragmentedMovieFinalizer::finalize(fd));
    ::close(fd);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

// Three cases vary container, codec and sound: PCM in QuickTime with a 0.5 s delay, AAC in MPEG-4
// with none, AAC with ProRes and a 1.3 s delay; each test is named by its case.
INSTANTIATE_TEST_SUITE_P(Movies, FragmentedMovieFinalizerTest,
                         ::testing::Values(FinalizerCase{"h264_pcm_mov_late_sound", MediaWriter::FileType::QuickTimeMovie,
                                                         VideoCodecType::H264, true, 0.5},
                                           FinalizerCase{"hevc_aac_mp4", MediaWriter::FileType::MPEG4,
                                                         VideoCodecType::HEVC, false, 0.0},
                                           FinalizerCase{"prores_aac_mov_late_sound",
                                                         MediaWriter::FileType::QuickTimeMovie,
                                                         VideoCodecType::ProRes422, false, 1.3}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Where a box of `type` begins in `bytes`, searched from `from`: its size field's offset.
qsizetype boxAt(const QByteArray& bytes, const char* type, qsizetype from = 0)
{
    // The first place the type appears from `from`, stepped back to the size field; no match (−1)
    // or a match in the first four bytes gives −1.
    const qsizetype at = bytes.indexOf(type, from);
    return at < 4 ? -1 : at - 4;
}

// Writes the low `size` bytes of value, most significant first: 8 with size 4 becomes 00 00 00 08.
void putBigEndian(QByteArray& bytes, qsizetype at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(uint8_t(value >> (8 * (size - 1 - i))));
}

// Three seconds of H.264 in fragments of a second, each fragment's data found from its own
// index, so that the fragments can be moved.
QByteArray fragmentedMovie(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=3:s=160x90:r=30", "-c:v", "libx264",
                            "-movflags", "+delay_moov+default_base_moof", "-frag_duration", "1000000", path});
    // Empty on failure or after a minute; callers assert it is not empty.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checksums of every decoded picture, in order.
QStringList decodedPictures(const QString& path)
{
    QProcess ffmpeg;
    // framemd5 prints one line per decoded picture ending in its MD5; header lines begin with #.
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    ffmpeg.waitForFinished(120000);
    QStringList pictures;
    for (const QString& line : QString::fromUtf8(ffmpeg.readAllStandardOutput()).split('\n'))
        if (!line.startsWith('#') && line.contains(','))
            pictures.append(line.section(',', -1).trimmed());
    return pictures;
}

} // namespace

// A damaged index is refused with an error, whatever it asks for: sizes and offsets whose sums
// wrap, more memory than there is, a field past its box. The file stays as it was.
TEST(FragmentedMovieFinalizerDamageTest, ADamagedIndexIsRefusedAndTheFileLeftAlone)
{
    QTemporaryDir dir;
    const QByteArray original = fragmentedMovie(dir.filePath("fragmented.mov"));
    ASSERT_FALSE(original.isEmpty());

    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
    };
    const Case cases[] = {
        // A 64-bit box size that wraps the offset of the next box back into the file.
        {"fragment_size_wraps",
         [](QByteArray& bytes) {
             const qsizetype moof = boxAt(bytes, "moof");
             putBigEndian(bytes, moof, 1, 4);
             // A size field of 1 means a 64-bit size follows the type; adding 2^64 − 8 to the
             // box's offset wraps round to 8 bytes before it.
             putBigEndian(bytes, moof + 8, uint64_t(0) - 8, 8);
         }},
        // A run's data offset before the file's start.
        {"data_offset_before_the_file",
         [](QByteArray& bytes) {
             const qsizetype trun = boxAt(bytes, "trun");
             // The data offset sits 16 bytes into the run box, after size, type, version with
             // flags, and sample count; 0x80000000 read as signed 32-bit is −2^31.
             putBigEndian(bytes, trun + 16, 0x80000000u, 4);
         }},
        // A track header without a payload, the rest of its box made free space.
        {"empty_track_header",
         [](QByteArray& bytes) {
             const qsizetype tkhd = boxAt(bytes, "tkhd");
             // The box's old 32-bit size, read big-endian.
             const uint32_t size = uint32_t(uint8_t(bytes[tkhd])) << 24 | uint32_t(uint8_t(bytes[tkhd + 1])) << 16
                                   | uint32_t(uint8_t(bytes[tkhd + 2])) << 8 | uint8_t(bytes[tkhd + 3]);
             // The header shrinks to its 8-byte box header, and a free box of old size − 8 fills
             // the rest, so the parent's sizes still add up.
             putBigEndian(bytes, tkhd, 8, 4);
             putBigEndian(bytes, tkhd + 8, size - 8, 4);
             bytes.replace(tkhd + 12, 4, "free");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = original;
        c.damage(damaged);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".mov");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        out.close();
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        const std::optional<Error> error = FragmentedMovieFinalizer::finalize(fd);
        ::close(fd);
        // Every case must be refused, and the reread bytes must be exactly those written.
        EXPECT_TRUE(error);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_TRUE(out.readAll() == damaged);
        out.close();
    }
}

// Media beyond 4 GiB: fragments after a hole of 4.5 GiB (a sparse free box) are indexed with
// 64-bit chunk offsets, and every picture plays back as before.
TEST(FragmentedMovieFinalizerLargeFileTest, MediaBeyondFourGibibytesIsIndexedAndPlays)
{
    QTemporaryDir dir;
    const QString fragmented = dir.filePath("fragmented.mov");
    const QByteArray original = fragmentedMovie(fragmented);
    ASSERT_FALSE(original.isEmpty());
    // The second moof, searched from 8 bytes past the first one's size field.
    const qsizetype secondFragment = boxAt(original, "moof", boxAt(original, "moof") + 8);
    ASSERT_GT(secondFragment, 0);

    // 4608 MiB, which is 4.5 GiB.
    constexpr uint64_t kHole = 4608ull * 1024 * 1024;
    const QString large = dir.filePath("large.mov");
    const int fd = ::open(large.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    QByteArray hole(16, 0);
    // A free box with a 64-bit size of kHole, counting its 16-byte header, so the next box starts
    // at secondFragment + kHole.
    putBigEndian(hole, 0, 1, 4);
    hole.replace(4, 4, "free");
    putBigEndian(hole, 8, kHole, 8);
    const QByteArray before = original.left(secondFragment) + hole;
    const QByteArray after = original.mid(secondFragment);
    ASSERT_EQ(::pwrite(fd, before.constData(), size_t(before.size()), 0), before.size());
    // Nothing is written between the two parts, so the hole stays sparse on the disk.
    ASSERT_EQ(::pwrite(fd, after.constData(), size_t(after.size()), off_t(secondFragment + kHole)), after.size());
    const std::optional<Error> error = FragmentedMovieFinalizer::finalize(fd);
    ::close(fd);
    ASSERT_FALSE(error) << error->localizedDescription().toStdString();

    // The full index is at the end, with 64-bit offsets.
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_GT(file.size(), qint64(kHole));
    // The index must start right after the last fragment's bytes, at the file's old end.
    file.seek(qint64(secondFragment + kHole) + after.size());
    const QByteArray index = file.readAll();
    EXPECT_EQ(index.mid(4, 4), "moov");
    EXPECT_TRUE(index.contains("co64"));
    const std::vector<std::string> boxes = topLevelBoxTypes(large);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(boxes.back(), "moov");

    // The untouched fragmented file's pictures are the reference; 90 is 3 s at 30 fps.
    const QStringList expected = decodedPictures(fragmented);
    ASSERT_EQ(expected.size(), 90);
    EXPECT_EQ(decodedPictures(large), expected);
    const ProbedMovie movie = probeMovie(large);
    ASSERT_TRUE(movie.opened);
    // The probed length of the first track must still be 3 s within 50 ms.
    EXPECT_NEAR(movie.streams.at(0).durationSeconds, 3.0, 0.05);
}
