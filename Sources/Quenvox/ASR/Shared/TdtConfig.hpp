#pragma once

// The settings of the token-and-duration transducer decoder. A plain aggregate: build it with
// designated initialisers ({.maxSymbolsPerStep = 1}); nothing is checked here.

#include <cstdint>
#include <vector>

namespace quenvox {

struct TdtConfig {
  // Whether the model predicts token durations; carried, never read by the decoder.
  bool includeTokenDuration = true;
  // Most symbols emitted at one encoder frame before the time index is pushed on; also the
  // step budget of the final flush of a last chunk.
  std::int64_t maxSymbolsPerStep = 10;
  // Frames advanced for each duration class of the joint model, indexed by the class.
  std::vector<std::int64_t> durationBins = {0, 1, 2, 3, 4};
  std::int64_t blankId = 8192;
  // Start positions the bounded duplicate search at streaming window seams tries.
  std::int64_t boundarySearchFrames = 20;
  // Most tokens one decode call emits in its main pass.
  std::int64_t maxTokensPerChunk = 150;
  // The final flush of a last chunk stops after this many blanks in a row.
  std::int64_t consecutiveBlankLimit = 5;

  static const TdtConfig defaultConfig;

  bool operator==(const TdtConfig&) const = default;
};

inline const TdtConfig TdtConfig::defaultConfig{};

}  // namespace quenvox
