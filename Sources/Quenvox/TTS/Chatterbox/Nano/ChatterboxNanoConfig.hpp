#pragma once

// The geometry of the Nano models. The defaults are the published models'; tests build model
// doubles, tables and voices with a small geometry through the same record, so no test needs
// the real caches (12 layers of 1,179,648 values per key and value). The flow and vocoder
// windows follow the output capacity, not this record.

#include <cstdint>

#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace quenvox {

struct ChatterboxNanoConfig {
  int prefillLength = ChatterboxNanoConstants::prefillLength;  // prefill window rows
  int maxContext = ChatterboxNanoConstants::maxContext;        // decode cache positions
  int hiddenSize = ChatterboxNanoConstants::hiddenSize;        // embedding width
  int layerCount = ChatterboxNanoConstants::layerCount;
  int kvHeads = ChatterboxNanoConstants::kvHeads;
  int headDim = ChatterboxNanoConstants::headDim;
  int textVocabSize = ChatterboxNanoConstants::textVocabSize;      // fewest text embedding rows
  int outputVocabSize = ChatterboxNanoConstants::outputVocabSize;  // logits per step, fewest speech embedding rows
  int melChannels = 80;
  int maxPromptFeatRows = ChatterboxNanoConstants::melFrameBucket;
  int speakerEmbeddingSize = 192;
  int hiftHarmonics = ChatterboxNanoConstants::hiftHarmonics;
  int samplesPerMelFrame = ChatterboxNanoConstants::samplesPerMelFrame;
  int maxNewTokens = ChatterboxNanoConstants::maxNewTokens;

  // Values of one layer's key (or value) cache: one batch row.
  std::int64_t layerElements() const { return static_cast<std::int64_t>(kvHeads) * maxContext * headDim; }
};

}  // namespace quenvox
