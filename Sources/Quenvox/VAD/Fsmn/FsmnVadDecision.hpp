#pragma once

// The FSMN detector's speech decision: frame silence probabilities (10 ms each) become speech
// segments through a 20-frame voting window, a silence hang-over before an end and a forced
// close of segments longer than 60 s.

#include <span>
#include <vector>

#include "Quenvox/VAD/Fsmn/FsmnVadSegment.hpp"

namespace quenvox::FsmnVadDecision {

// Segments in time order; none for no frames. A probability that is not a number counts as
// no speech.
std::vector<FsmnVadSegment> segments(std::span<const float> silenceProbabilities);

}  // namespace quenvox::FsmnVadDecision
