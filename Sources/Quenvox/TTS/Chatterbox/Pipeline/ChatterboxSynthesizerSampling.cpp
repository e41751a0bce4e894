/*
 * Draws one token from a logits row, reshaping the row in place through repetition penalty,
 * temperature, softmax, min-p and top-p before a single uniform draw. Each filter renormalises, so
 * the final walk sees probabilities that sum to about one.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace quenvox {

int ChatterboxSynthesizer::sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature,
                                  float repetitionPenalty, float minP, float topP, SplitMix64& rng) {
  const std::size_t n = logits.size();
  if (repetitionPenalty != 1.0f && !generated.empty()) {
    // Each distinct id once, however often it was generated.
    std::vector<bool> penalised(n, false);
    for (const auto id : generated) {
      if (id < 0 || static_cast<std::size_t>(id) >= n) {
        throw ChatterboxError::processingFailed("generated token " + std::to_string(id) + " outside logits of " +
                                                std::to_string(n));
      }
      if (penalised[static_cast<std::size_t>(id)]) continue;
      penalised[static_cast<std::size_t>(id)] = true;
      float& logit = logits[static_cast<std::size_t>(id)];
      // Both branches lower the logit when the penalty is above 1: with penalty 2, a logit of 3
      // becomes 1.5 and −1 becomes −2.
      logit = logit < 0 ? logit * repetitionPenalty : logit / repetitionPenalty;
    }
  }
  if (temperature != 1.0f) {
    // The floor keeps a temperature of 0 from dividing by zero; it becomes a scale of 1,000,000,
    // which is close to an argmax.
    const float scale = 1.0f / std::max(temperature, 0.000001f);
    for (auto& logit : logits) logit *= scale;
  }

  float largest = -std::numeric_limits<float>::infinity();
  // Subtracting the largest logit keeps exp from overflowing; the largest entry becomes exp(0) = 1
  // before normalising.
  for (const auto logit : logits) largest = std::max(largest, logit);
  float sum = 0;
  for (auto& value : logits) {
    value = std::exp(value - largest);
    sum += value;
  }
  for (auto& value : logits) value /= sum;

  if (minP > 0) {
    float best = 0;
    for (const auto p : logits) best = std::max(best, p);
    // For probabilities 0.5, 0.3 and 0.2 with minP 0.5, the cut is 0.25. Only 0.2 is dropped, and
    // the rest rescale to 0.625 and 0.375.
    const float cut = minP * best;
    float kept = 0;
    for (auto& p : logits) {
      if (p < cut) p = 0;
      kept += p;
    }
    for (auto& p : logits) p /= kept;
  }

  if (topP < 1.0f) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return logits[a] > logits[b]; });
    float cumulative = 0;
    bool reached = false;
    for (const auto index : order) {
      if (reached) {
        logits[index] = 0;
        continue;
      }
      cumulative += logits[index];
      // The token that first reaches topP is kept. Everything after it in sorted order is zeroed,
      // and the survivors are divided by their cumulative sum.
      reached = topP <= cumulative;
    }
    for (auto& p : logits) p /= cumulative;
  }

  float u = static_cast<float>(rng.nextDouble());
  int chosen = 0;
  // The walk goes in index order over nonzero entries and stops at the first one that brings u to
  // zero or below. If rounding leaves u positive at the end, the last nonzero index is returned;
  // an all-zero row returns 0.
  for (std::size_t i = 0; i < n; ++i) {
    if (!(logits[i] > 0)) continue;
    u -= logits[i];
    chosen = static_cast<int>(i);
    if (u <= 0) return chosen;
  }
  return chosen;
}

}  // namespace quenvox
