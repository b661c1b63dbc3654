/*
 * Answers platform feature questions, with an atomic override that tests may set from any thread.
 */
#include "platform/core/PlatformFeatures.h"

#include <atomic>

namespace ravelt {

namespace {

// -1: the platform's own answer; 0 or 1: overridden.
std::atomic<int> hdrPreservingSDROverride{-1};

} // namespace

bool PlatformFeatures::hdrPreservingSDRPresetAvailable()
{
    const int overridden = hdrPreservingSDROverride.load();
    // A negative value means no override, and the platform's own answer here is always true.
    return overridden < 0 ? true : overridden == 1;
}

void PlatformFeatures::overrideHDRPreservingSDRPresetAvailable(std::optional<bool> available)
{
    hdrPreservingSDROverride.store(available ? int(*available) : -1);
}

} // namespace ravelt
