#pragma once

// Constants of the Merriton synthesis family.

#include "Quenvox/ModelNamesSynthesis.hpp"

namespace quenvox::MerritonConstants {

// Synthesizer frame lengths, ascending: the buckets the model-name tables name one compiled
// synthesizer for.
inline constexpr const auto& frameBuckets = ModelNames::Merriton::frameBuckets;

}  // namespace quenvox::MerritonConstants
