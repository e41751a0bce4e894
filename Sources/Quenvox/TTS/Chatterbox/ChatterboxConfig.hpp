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

// The feature names of the four models.
namespace ChatterboxFeatures {
inline constexpr const char* inputsEmbeds = "inputs_embeds";  // prefill [2, P, H], decode [2, 1, H]
inline constexpr const char* inputLen = "input_len";          // prefill [1] int32
inline constexpr const char* curLen = "cur_len";              // decode [1] int32
inline constexpr const char* logits = "logits";               // 2 x V: conditional, then unconditional
inline constexpr const char* alignAttn = "align_attn";        // prefill [3, 2, C], decode [3, C]
inline constexpr const char* kvK = "kv_k";                    // prefill: layers x layerElements
inline constexpr const char* kvV = "kv_v";
inline constexpr const char* stateKeyPrefix = "kv_k_";        // decode state, one per layer, float16
inline constexpr const char* stateValuePrefix = "kv_v_";
inline constexpr const char* tokens = "tokens";            // flow [1, 500] int32
inline constexpr const char* tokenLen = "token_len";       // flow [1] int32
inline constexpr const char* promptLen = "prompt_len";     // flow [1] int32
inline constexpr const char* promptFeat = "prompt_feat";   // flow [1, 1000, 80]
inline constexpr const char* embedding = "embedding";      // flow [1, 192]
inline constexpr const char* z = "z";                      // flow [1, 80, 1000] noise
inline constexpr const char* mel = "mel";                  // flow out, vocoder in: [1, 80, 1000]
inline constexpr const char* phaseVec = "phase_vec";       // vocoder [1, 9, 1]
inline constexpr const char* noise = "noise";              // vocoder [1, 9, 480000]
inline constexpr const char* audio = "audio";              // vocoder out
}  // namespace ChatterboxFeatures

}  // namespace quenvox
