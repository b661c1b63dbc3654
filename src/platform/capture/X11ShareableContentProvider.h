#pragma once

#include "platform/capture/ShareableContentProvider.h"

namespace ravelt {

// Displays from RandR monitors, windows from the window manager's stacking list (EWMH).
class X11ShareableContentProvider : public ShareableContentProvider {
public:
    QCoro::Task<ShareableContent> currentContent() override;
};

} // namespace ravelt
