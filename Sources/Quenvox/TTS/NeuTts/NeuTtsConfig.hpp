#pragma once

// The geometry the synthesizer relies on. The real models fix these values; tests run small
// doubles with a small geometry: {.layerCount = 2, .kvHeads = 1, .maxContext = 64, .headDim = 4}.

#include <cstdint>
#include <optional>

#include "Quenvox/TTS/NeuTts/NeuTtsConstants.hpp"

namespace quenvox {

struct NeuTtsConfig {
  int layerCount = NeuTtsConstants::layerCount;
  int kvHeads = NeuTtsConstants::kvHeads;
  int maxContext = NeuTtsConstants::maxContext;
  int headDim = NeuTtsConstants::headDim;
  int prefillLength = NeuTtsConstants::prefillLength;
  int minNewTokens = NeuTtsConstants::minNewTokens;
  int maxCodecCodes = NeuTtsConstants::maxCodecCodes;

  // Values in one layer's key or value cache block (1,048,576 for the real models).
  std::int64_t cacheBlock() const { return std::int64_t{kvHeads} * maxContext * headDim; }
};

}  // namespace quenvox
