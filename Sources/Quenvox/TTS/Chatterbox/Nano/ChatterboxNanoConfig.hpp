#pragma once

// The geometry the Nano tables and voice are checked against. The defaults are the published
// models'; tests load small tables through the same record.

#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace quenvox {

struct ChatterboxNanoConfig {
  int hiddenSize = ChatterboxNanoConstants::hiddenSize;
  int textVocabSize = ChatterboxNanoConstants::textVocabSize;      // fewest text embedding rows
  int outputVocabSize = ChatterboxNanoConstants::outputVocabSize;  // fewest speech embedding rows
  int melChannels = 80;
  int maxPromptFeatRows = ChatterboxNanoConstants::melFrameBucket;
  int speakerEmbeddingSize = 192;
};

}  // namespace quenvox
