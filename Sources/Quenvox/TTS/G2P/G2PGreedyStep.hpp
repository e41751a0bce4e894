#pragma once

// The greedy step both grapheme-to-phoneme decoders share: the id of the largest logit of the
// last decoded position. Scanned from index 0 with a running maximum that only a strictly
// larger value replaces, so the first of equal maxima wins and NaN never does.

#include <cstdint>
#include <optional>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::G2PGreedyStep {

// `logits` is [1, n, V] (values read as 32-bit floats); the row read is position n − 1. V = 0
// gives 0. Nothing when the array is not [≥1, ≥n, V] with V small enough for a 32-bit id.
std::optional<std::int32_t> nextToken(const platform::MLMultiArray& logits, std::int64_t n);

}  // namespace quenvox::G2PGreedyStep
