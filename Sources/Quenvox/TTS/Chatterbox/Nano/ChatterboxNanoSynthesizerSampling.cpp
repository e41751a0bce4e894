#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

namespace quenvox {

namespace {

constexpr float nanoNegativeInfinity = -std::numeric_limits<float>::infinity();

// exp(logit - largest) for every logit that is neither -inf nor NaN, 0 for those; returns the
// sum in index order. When the largest logit is +inf, the +inf logits share the whole weight
// (the limit of the formula, which would give NaN there).
float nanoWeights(std::span<const float> logits, std::vector<float>& weights) {
  float largest = nanoNegativeInfinity;
  for (const auto logit : logits) largest = std::max(largest, logit);  // NaN never wins
  weights.resize(logits.size());
  const bool infinite = std::isinf(largest) && largest > 0;
  float sum = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const float logit = logits[i];
    float weight = 0;
    if (!std::isnan(logit) && logit != nanoNegativeInfinity) {
      weight = infinite ? (logit == largest ? 1.0f : 0.0f) : std::exp(logit - largest);
    }
    weights[i] = weight;
    sum += weight;
  }
  return sum;
}

}  // namespace

int ChatterboxNanoSynthesizer::sample(std::span<float> logits, std::span<const std::int32_t> generated,
                                      float temperature, int topK, float topP, float repetitionPenalty,
                                      SplitMix64& rng) {
  const std::size_t n = logits.size();
  for (const auto id : generated) {
    if (id < 0 || static_cast<std::size_t>(id) >= n) {
      throw ChatterboxError::processingFailed("generated token " + std::to_string(id) + " outside logits of " +
                                              std::to_string(n));
    }
  }

  // A temperature of 0 or below is no greedy switch: the logits stay as they are.
  if (temperature > 0 && temperature != 1.0f) {
    const float inverse = 1.0f / temperature;
    for (auto& logit : logits) logit *= inverse;
  }

  if (topK >= 1 && static_cast<std::size_t>(topK) < n) {
    // The k-th largest value (NaN ranks last); whatever equals it stays, so ties may keep more.
    std::vector<float> sorted(logits.begin(), logits.end());
    const auto descending = [](float a, float b) { return a > b || (!std::isnan(a) && std::isnan(b)); };
    const auto kth = sorted.begin() + (topK - 1);
    std::nth_element(sorted.begin(), kth, sorted.end(), descending);
    const float threshold = *kth;
    for (auto& logit : logits) {
      if (logit < threshold) logit = nanoNegativeInfinity;
    }
  }

  std::vector<float> weights;
  if (topP < 1.0f) {
    const float sum = nanoWeights(logits, weights);
    if (sum > 0) {
      std::vector<std::uint32_t> order(n);
      std::iota(order.begin(), order.end(), 0u);
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return weights[a] > weights[b]; });
      float cumulative = 0;
      bool reached = false;
      for (const auto index : order) {
        if (reached) {
          logits[index] = nanoNegativeInfinity;
          continue;
        }
        cumulative += weights[index] / sum;
        reached = topP <= cumulative;
      }
    }
  }

  if (repetitionPenalty != 1.0f && !generated.empty()) {
    std::vector<bool> penalised(n, false);
    for (const auto id : generated) {
      if (penalised[static_cast<std::size_t>(id)]) continue;
      penalised[static_cast<std::size_t>(id)] = true;
      float& logit = logits[static_cast<std::size_t>(id)];
      if (std::isfinite(logit)) logit = logit < 0 ? logit * repetitionPenalty : logit / repetitionPenalty;
    }
  }

  const float sum = nanoWeights(logits, weights);
  float target = sum * static_cast<float>(rng.nextDouble());
  int chosen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(weights[i] > 0)) continue;
    target -= weights[i];
    chosen = static_cast<int>(i);
    if (target <= 0) return chosen;
  }
  return chosen;
}

}  // namespace quenvox
