#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace ravelt::test {

// The drawing clock that the coded pattern window (PatternWindow.cpp, --coded) shows in the
// top-left corner of the screen, read from each frame of a recorded movie's first picture
// track, in file order; -1 where no code is legible.
std::vector<int64_t> drawnClocks(const QString& path);

} // namespace ravelt::test
