#pragma once

#include "platform/core/Geometry.h"

#include <optional>

namespace ravelt {

// Where the tray item is on screen, for windows that open under it. Implemented by the tray.
class StatusItemLocator {
public:
    virtual ~StatusItemLocator() = default;
    // The item's frame in global model coordinates; none while the tray host gives none.
    virtual std::optional<Rect> statusItemFrame() const = 0;
};

} // namespace ravelt
