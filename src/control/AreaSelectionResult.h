#pragma once

#include "platform/core/Geometry.h"
#include "platform/core/Screen.h"

namespace ravelt {

// A confirmed area: screenRect in global coordinates (points, origin at the bottom-left corner
// of the primary screen, y growing upwards) and the screen it was drawn on.
struct AreaSelectionResult {
    Rect screenRect;
    Screen screen;
    bool operator==(const AreaSelectionResult&) const = default;
};

} // namespace ravelt
