#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace ravelt::test {

// What a recorded movie shows and sounds like, decoded from the file.
struct RecordedVideoTrack {
    QString codecName;
    int width = 0;
    int height = 0;
    int frameCount = 0;
    // Frames whose picture differs from the frame before.
    int changedFrameCount = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    // Where the last frame's display ends.
    double shownUntilSeconds = 0;
    double shortestFrameInterval = 0;
    double longestFrameInterval = 0;
    // The frame in the middle of the track, as RGB.
    QImage middleFrame;
    // When the picture turned white over most of what turns white at all (a flash of the test
    // pattern): midway between the last frame before and the first frame with it.
    std::vector<double> flashSeconds;

    double framesPerSecond() const
    {
        return frameCount > 1 ? (frameCount - 1) / (endSeconds - startSeconds) : 0;
    }
};

struct RecordedAudioTrack {
    QString codecName;
    int sampleRate = 0;
    int channels = 0;
    int64_t frameCount = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    // From the first channel: when a loud sound (a click of the test pattern) began after half a
    // second without one, and the stretches of a fifth of a second or more of silence.
    std::vector<double> clickSeconds;
    std::vector<std::pair<double, double>> silences;
    // When the first channel first carries sound; none (-1) when it never does.
    double firstSoundSeconds = -1;
    // Per channel, from the decoded samples of the first half minute, from half a second after
    // the sound begins to where it ends, less gaps of silence: the tone's frequency (from zero
    // crossings) and its root-mean-square level.
    std::vector<double> frequency;
    std::vector<double> level;
    // The first channel's tone frequency in each whole second from the track's start, of the
    // first half minute; 0 for a second that is mostly silent.
    std::vector<double> frequencyBySecond;
};

struct RecordedMovie {
    bool opened = false;
    QString formatName; // the demuxer's, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    QString majorBrand;
    std::vector<RecordedVideoTrack> video;
    std::vector<RecordedAudioTrack> audio;
};

RecordedMovie readRecordedMovie(const QString& path);

// A click of the sound, and how many seconds it lies after the flash of the picture nearest
// to it (negative: before).
struct SoundOffset {
    double clickSeconds;
    double offset;
};

// For each click of the sound, its offset; clicks without a flash within half a second are
// left out.
std::vector<SoundOffset> soundToPictureOffsets(const RecordedVideoTrack& video, const RecordedAudioTrack& audio);

} // namespace ravelt::test
