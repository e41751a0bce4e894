/*
 * Walks the encoder rows once, adding each row scaled by its weight to an accumulator; when the
 * running weight reaches the threshold, that row's weight is split between the finished token and
 * the next one.
 */
#include "Quenvox/ASR/Paraformer/ParaformerCif.hpp"

#include <cstddef>

#include "Quenvox/ASR/Paraformer/ParaformerConfig.hpp"

namespace quenvox::ParaformerCif {

Fired integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas) {
  // With no rows the width falls back to encoderDim; nothing fires, since 0.45 alone stays below
  // 1.
  const std::size_t width = encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows[0].size();
  Fired fired;
  std::vector<float> accumulator(width, 0.0f);
  float integrated = 0.0f;
  for (std::size_t i = 0; i < encRows.size(); ++i) {
    const float w = alphas[i];
    const float* x = encRows[i].data();
    integrated += w;
    if (integrated < ParaformerConfig::cifThreshold) {
      for (std::size_t d = 0; d < width; ++d) accumulator[d] += w * x[d];
      continue;
    }
    // Example: integrated 0.7 plus w 0.5 gives 1.2, so rest is 0.2 and used 0.3; the token fires
    // with 0.3·x added, and the next starts from 0.2·x with integrated 0.2.
    const float rest = integrated - ParaformerConfig::cifThreshold;  // belongs to the next token
    const float used = w - rest;                                       // completes this one
    for (std::size_t d = 0; d < width; ++d) accumulator[d] += used * x[d];
    fired.embeds.push_back(accumulator);
    fired.fireFrames.push_back(static_cast<std::int64_t>(i));
    const float carried = w - used;
    for (std::size_t d = 0; d < width; ++d) accumulator[d] = carried * x[d];
    integrated = rest;
  }
  // A leftover of 0.6 becomes 1.05 and fires at frame T; a leftover of 0.5 becomes 0.95 and is
  // dropped.
  integrated += ParaformerConfig::cifTailThreshold;
  if (integrated >= ParaformerConfig::cifThreshold) {
    fired.embeds.push_back(std::move(accumulator));
    fired.fireFrames.push_back(static_cast<std::int64_t>(encRows.size()));
  }
  return fired;
}

}  // namespace quenvox::ParaformerCif
