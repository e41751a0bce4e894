/*
 * Draws one token from a step's scores. A single pass keeps the k highest usable scores in
 * unsorted slots, each new entry replacing the current minimum. A temperature softmax over those
 * slots and one uniform draw, walked in slot order, then picks the token. The slot vectors live in
 * the sampler and are reassigned on each call.
 */
#include "Quenvox/TTS/NeuTts/NeuTtsTopKSampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"

namespace quenvox {

std::int32_t NeuTtsTopKSampler::sample(std::span<const float> logits, float temperature,
                                       std::optional<std::int32_t> excluding, SplitMix64& rng) {
  const auto scores = static_cast<std::int64_t>(logits.size());
  if (scores == 0) throw NeuTtsSynthesisError::noUsableScores();
  // For example, k_ of 0 becomes 1, and k_ of 50 over 10 scores becomes 10.
  const auto k = static_cast<std::size_t>(std::clamp<std::int64_t>(k_, 1, scores));
  constexpr float empty = -std::numeric_limits<float>::infinity();
  ids_.assign(k, -1);
  values_.assign(k, empty);
  std::size_t minSlot = 0;
  float minValue = empty;
  // -1 matches no index, so with no exclusion nothing is skipped.
  const std::int64_t skip = excluding ? *excluding : -1;
  for (std::int64_t i = 0; i < scores; ++i) {
    const float value = logits[static_cast<std::size_t>(i)];
    // NaN and a score equal to the current minimum never enter.
    if (!(value > minValue) || i == skip) continue;
    ids_[minSlot] = static_cast<std::int32_t>(i);
    values_[minSlot] = value;
    minSlot = 0;
    minValue = values_[0];
    // Rescans the slots for the new minimum. An unfilled slot sits at -infinity, so slots fill
    // first, before any real score is replaced.
    for (std::size_t s = 1; s < k; ++s) {
      if (values_[s] < minValue) {
        minSlot = s;
        minValue = values_[s];
      }
    }
  }
  if (ids_[0] < 0) throw NeuTtsSynthesisError::noUsableScores();

  // Temperatures at or below 1e-6, zero and negatives included, become 1e-6, which gives any slot
  // below the top a weight near zero.
  const float t = temperature <= 1e-6f ? 1e-6f : temperature;
  const float invT = 1.0f / t;
  const float top = *std::max_element(values_.begin(), values_.end());
  weights_.resize(k);
  float sum = 0.0f;
  for (std::size_t s = 0; s < k; ++s) {
    // Subtracting the top score keeps every exponent at or below zero, so exp cannot overflow;
    // empty slots weigh 0.
    weights_[s] = values_[s] == empty ? 0.0f : std::exp(invT * (values_[s] - top));
    sum += weights_[s];
  }
  if (!(sum > 0.0f)) return ids_[0];
  for (auto& w : weights_) w /= sum;
  float r = rng.nextFloat();
  std::int32_t last = ids_[0];
  for (std::size_t s = 0; s < k; ++s) {
    if (ids_[s] < 0) continue;  // an unfilled slot (fewer usable scores than k) is never drawn
    last = ids_[s];
    r -= weights_[s];
    if (r <= 0.0f) return ids_[s];
  }
  // When rounding leaves r above zero after every slot, the last filled slot is returned.
  return last;
}

}  // namespace quenvox
