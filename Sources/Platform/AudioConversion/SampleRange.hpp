#pragma once

// Keeping float samples usable: a NaN or infinity fed to a filter spreads over everything
// after it, and decoders of damaged files can deliver values far beyond full scale.

#include <span>

namespace platform {

// Replaces every non-finite sample with 0.
void zeroNonFinite(std::span<float> samples);
// Replaces every non-finite sample with 0 and clamps the others to -1...1.
void clampToUnitRange(std::span<float> samples);
bool allFinite(std::span<const float> samples);

}  // namespace platform
