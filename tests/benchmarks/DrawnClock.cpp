/*
 * Has ffmpeg crop each frame of the first picture track to its top-left code strip as gray bytes,
 * one strip after another, then reads each strip by sampling block centres: two marker blocks,
 * then 24 bits, most significant first.
 */
#include "DrawnClock.h"

#include <QProcess>

namespace ravelt::test {

namespace {

// Marker blocks white and black, then 24 bits, 16-pixel blocks along the top-left edge.
constexpr int kCodeBlock = 16;
constexpr int kCodeBits = 24;
// 26 blocks of 16 pixels, so each strip is 416 pixels wide.
constexpr int kCodeWidth = (kCodeBits + 2) * kCodeBlock;

} // namespace

std::vector<int64_t> drawnClocks(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                  QStringLiteral("crop=%1:%2:0:0,format=gray").arg(kCodeWidth).arg(kCodeBlock), "-f", "rawvideo",
                  "-"});
    ffmpeg.waitForFinished(-1);
    const QByteArray strips = ffmpeg.readAllStandardOutput();
    const qsizetype stripSize = qsizetype(kCodeWidth) * kCodeBlock;
    std::vector<int64_t> clocks;
    // A trailing partial strip is not read.
    for (qsizetype offset = 0; offset + stripSize <= strips.size(); offset += stripSize) {
        const auto white = [&](int block) {
            // Samples row 8 at the block's middle column; brighter than 128 counts as white.
            return uint8_t(strips[offset + (kCodeBlock / 2) * kCodeWidth + block * kCodeBlock + kCodeBlock / 2]) > 128;
        };
        int64_t clock = 0;
        for (int bit = 0; bit < kCodeBits; ++bit)
            clock = clock << 1 | (white(bit + 2) ? 1 : 0);
        // Without a white-then-black marker, the frame yields -1.
        clocks.push_back(white(0) && !white(1) ? clock : -1);
    }
    return clocks;
}

} // namespace ravelt::test
