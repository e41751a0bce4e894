#pragma once

// How the timeline reads an activity value when it averages a segment's `activity`.

#include <algorithm>
#include <cmath>

namespace quenvox {

enum class DiarizerActivityType {
  sigmoids,  // values are probabilities, averaged as they are
  logits     // probabilities averaged as their log-odds
};

// The number averaged into a segment's activity for one value p.
inline float evaluateActivity(DiarizerActivityType type, float p) {
  if (type == DiarizerActivityType::sigmoids) return p;
  const float clamped = std::clamp(p, 1e-6f, 0.999999f);
  return std::log(clamped / (1.0f - clamped));
}

// The evaluation as a function value, for callers that hand it on.
inline float (*evaluationFunction(DiarizerActivityType type))(float) {
  if (type == DiarizerActivityType::sigmoids) return [](float p) { return evaluateActivity(DiarizerActivityType::sigmoids, p); };
  return [](float p) { return evaluateActivity(DiarizerActivityType::logits, p); };
}

}  // namespace quenvox
