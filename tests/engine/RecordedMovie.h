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
    double shortestFrameInterval = 0;
    // The frame in the middle of the track, as RGB.
    QImage middleFrame;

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
    // Per channel, from the decoded samples after the first half second: the tone's
    // frequency (from zero crossings) and its root-mean-square level.
    std::vector<double> frequency;
    std::vector<double> level;
};

struct RecordedMovie {
    bool opened = false;
    QString formatName; // the demuxer's, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    QString majorBrand;
    std::vector<RecordedVideoTrack> video;
    std::vector<RecordedAudioTrack> audio;
};

RecordedMovie readRecordedMovie(const QString& path);

} // namespace ravelt::test
