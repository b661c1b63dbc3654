#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ravelt::test {

// What a movie file really holds, read back with the demuxer: container, tracks, every
// packet's size and key flag.
struct ProbedStream {
    QString mediaType; // "video" or "audio"
    QString codecName;
    QString codecTag;
    QString profile;
    // level_idc of H.264 (42 for 4.2), general_level_idc of HEVC (30 times the level).
    int level = 0;
    QString pixelFormat;
    QString colorPrimaries;
    QString colorTransfer;
    QString colorSpace;
    int width = 0;
    int height = 0;
    bool hasHDR10Metadata = false; // mastering display and content light level
    int sampleRate = 0;
    int channels = 0;
    int64_t packetCount = 0;
    int64_t byteCount = 0;
    std::vector<int64_t> keyFrameIndices;
    // H.264 and HEVC: the types of the NAL units inside the packets.
    std::set<int> nalUnitTypesInPackets;
    // H.264 and HEVC: the texts of the unregistered user data SEI in the packets, where the
    // encoders state their settings.
    std::vector<std::string> userDataTexts;
    // Every packet's presentation time, in file order.
    std::vector<double> presentationSeconds;
    double durationSeconds = 0;
    double startSeconds = 0;

    double averageFrameRate() const { return durationSeconds > 0 ? packetCount / durationSeconds : 0; }
    double averageBitRate() const { return durationSeconds > 0 ? byteCount * 8 / durationSeconds : 0; }
    int64_t longestKeyFrameInterval() const;
};

struct ProbedMovie {
    bool opened = false;
    QString majorBrand;
    double durationSeconds = 0;
    std::vector<ProbedStream> streams;

    std::vector<ProbedStream> streamsOfType(const QString& mediaType) const;
};

ProbedMovie probeMovie(const QString& path);

// The types of the boxes at the top level of a movie file, in file order ("ftyp", "moov"...).
std::vector<std::string> topLevelBoxTypes(const QString& path);

// The frame rate that the video stream's own parameter sets declare, as FFmpeg's decoder reads
// it (H.264 and HEVC timing information); 0 when they declare none.
double codedFrameRate(const QString& path);

// A box of a movie file, to read what its headers say: a leaf's payload (media data and free
// space left out), a container's children.
struct MovieBox {
    std::string type;
    QByteArray payload;
    std::vector<MovieBox> children;

    // The boxes at a path of types below this one ("trak/mdia/hdlr"), in file order.
    std::vector<const MovieBox*> all(const std::string& path) const;
    // The first of them, or nullptr.
    const MovieBox* first(const std::string& path) const;
    // A big-endian unsigned field of the payload, 0 past its end.
    uint64_t field(int offset, int bytes) const;
    // Of a full box with times (mvhd, tkhd, mdhd): where the fields after them begin.
    int afterTimes() const { return field(0, 1) == 1 ? 20 : 12; }
    // The times themselves, and the duration: from the version-dependent fields.
    uint64_t creationTime() const { return field(4, afterTimes() == 20 ? 8 : 4); }
    uint64_t modificationTime() const { return field(afterTimes() == 20 ? 12 : 8, afterTimes() == 20 ? 8 : 4); }
};

// The whole file as boxes: the root's children are its top-level boxes.
MovieBox readMovieBoxes(const QString& path);

// The alpha samples, scaled to 10 bits, of the first row of the first decoded video frame; empty when
// the frame has no alpha plane.
std::vector<int> firstFrameAlphaRow(const QString& path);

} // namespace ravelt::test
