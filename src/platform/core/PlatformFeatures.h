#pragma once

#include <optional>

namespace ravelt {

// What this platform layer can do where the answer decides between alternatives above it.
class PlatformFeatures {
public:
    // Whether capture offers the "HDR preserving SDR" preset: a BT.2020/PQ stream in which
    // SDR content keeps its reference white. Our capture converts the SDR desktop into that
    // space itself, so it is always offered here.
    static bool hdrPreservingSDRPresetAvailable();
    // Tests replace the answer; nothing (std::nullopt) restores the platform's own.
    static void overrideHDRPreservingSDRPresetAvailable(std::optional<bool> available);
};

} // namespace ravelt
