#pragma once

#include "platform/capture/ScreenCaptureAccess.h"

#include <QString>

namespace ravelt {

// Access is granted when the X display can be opened and its root window read. There is no
// prompt on X11, so a request answers like the preflight. Under a Wayland session the X
// display shows only X clients: that is logged once, plainly, and access is refused.
class X11ScreenCaptureAccess : public ScreenCaptureAccess {
public:
    bool preflight() override;
    bool request() override;

    // Why access is refused, empty when it is granted.
    static QString refusalReason();
};

} // namespace ravelt
