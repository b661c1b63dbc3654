#pragma once

namespace ravelt {

// The largest picture side ravelt captures, converts or encodes: the level limit of the H.264
// and HEVC encoders, and far above any screen. Every byte count of a picture this size (8
// bytes a pixel at most) fits an int.
inline constexpr int kMaximumPictureSide = 16384;

// A requested side in whole pixels: the fraction dropped, at most kMaximumPictureSide; 0 for
// what is not a number or less than one pixel.
int clampedPictureSide(double value);

} // namespace ravelt
