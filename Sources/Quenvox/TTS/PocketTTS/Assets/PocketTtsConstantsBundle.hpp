#pragma once

// The numeric tables of one language pack that its models do not hold themselves.

#include <optional>
#include <vector>

#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace quenvox::pockettts {

struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;    // 32 values: the latent that starts generation
  std::vector<float> textEmbedTable;  // rows of 1024, one per piece id
  SentencePieceTokenizer tokenizer;
  std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values placed before a cloned voice
};

}  // namespace quenvox::pockettts
