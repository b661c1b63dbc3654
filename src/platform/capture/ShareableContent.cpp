/*
 * Linear lookups by id in the snapshot's lists; each returns a copy of the first match, or nullopt
 * when none matches. Windows match by id alone, whatever their instance.
 */
#include "platform/capture/ShareableContent.h"

namespace ravelt {

std::optional<ShareableDisplay> ShareableContent::displayWithID(uint32_t displayID) const
{
    for (const ShareableDisplay& display : displays)
        if (display.displayID == displayID)
            return display;
    return std::nullopt;
}

std::optional<ShareableWindow> ShareableContent::windowWithID(uint32_t windowID) const
{
    for (const ShareableWindow& window : windows)
        if (window.windowID == windowID)
            return window;
    return std::nullopt;
}

} // namespace ravelt
