#pragma once

// Aligns the speaker slots of one offline window with the slots already placed: over the
// frames both cover, the permutation of window slots with the largest summed product of
// probabilities wins (the earliest in enumeration order on equal scores).

#include <cstdint>
#include <span>
#include <vector>

namespace quenvox::SortformerSpeakerStitcher {

// `global` and `window` are frame-major with `numSpeakers` values per frame. The result maps
// window slot b to global slot result[b]; the identity when there are no frames or the arrays
// are too short for them.
std::vector<int> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                           int numSpeakers);

}  // namespace quenvox::SortformerSpeakerStitcher
