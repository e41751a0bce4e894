#pragma once

// The geometry of the multilingual Chatterbox models. The defaults are the published models';
// tests build model doubles and tables with a small geometry through the same record, so no
// test needs the real caches (30 layers of 2,097,152 values per key and value).

#include <cstdint>

#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace quenvox {

struct ChatterboxConfig {
  int prefillLength = ChatterboxConstants::prefillLength;    // prefill window positions
  int maxContext = ChatterboxConstants::maxContext;          // decode cache positions
  int hiddenSize = ChatterboxConstants::hiddenSize;          // embedding width
  int layerCount = ChatterboxConstants::layerCount;
  int kvHeads = ChatterboxConstants::kvHeads;
  int headDim = ChatterboxConstants::headDim;
  int textVocabSize = ChatterboxConstants::textVocabSize;      // fewest text embedding rows
  int outputVocabSize = ChatterboxConstants::outputVocabSize;  // logits per row
  int flowTokenBucket = ChatterboxConstants::flowTokenBucket;  // flow token slots
  int melFrameBucket = ChatterboxConstants::melFrameBucket;    // flow and vocoder frames
  int melChannels = 80;
  int speakerEmbeddingSize = 192;
  int hiftHarmonics = ChatterboxConstants::hiftHarmonics;
  int samplesPerMelFrame = ChatterboxConstants::samplesPerMelFrame;
  int maxNewTokens = ChatterboxConstants::maxNewTokens;
  int alignmentMaps = 3;  // attention maps averaged into one alignment row

  // Values of one layer's key (or value) cache for the two guidance rows.
  std::int64_t layerElements() const {
    return 2 * static_cast<std::int64_t>(kvHeads) * maxContext * headDim;
  }
};

}  // namespace quenvox
