#pragma once

#include "platform/core/Geometry.h"

#include <optional>

namespace ravelt {

// Where the tray item is on screen, for windows that open under it. Implemented by the tray.
class StatusItemLocator {
public:
    virtual ~StatusItemLocator() = default;
    // The item's frame in global model coordinates, stretched across the tray or bar that holds
    // it, so that windows opened at the item stay off that bar; none while the tray host gives none.
    virtual std::optional<Rect> statusItemFrame() const = 0;
};

} // namespace ravelt
