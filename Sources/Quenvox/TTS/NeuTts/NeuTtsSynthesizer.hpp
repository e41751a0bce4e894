#pragma once

// Prompt ids to 24 kHz speech: the prefill, the decode model's caches seeded from it, a token
// loop with top-k sampling over a seeded generator, and the codec.

#include <cstdint>
#include <string>
#include <vector>

#include "Quenvox/TTS/NeuTts/NeuTtsModels.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"

namespace platform {
class MLMultiArray;
class MLState;
}  // namespace platform

namespace quenvox {

class NeuTtsSynthesizer {
 public:
  struct Result {
    std::vector<float> samples;  // the codec's output, whole
    int codeCount = 0;           // codes extracted, before the codec's limit
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int generatedTokenCount = 0;  // the end token included when drawn
    double codecSeconds = 0;
  };

  explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

  // Throws NeuTtsPromptError (speaker, emotion, special tokens, length, a speaker sample that
  // stays malformed after one fresh fetch), NeuTtsSynthesisError, and the runtime's errors.
  Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion, float temperature,
                    int topK, std::uint64_t seed) const;

  // The values of a float16 or float32 output, into `values` (resized, its storage reused).
  static void floatBuffer(const platform::MLMultiArray& array, std::vector<float>& values);

  // The token loop alone, from the prefill's scores: at most `maxContext - 1 - position` draws,
  // the end token barred for the first `minNewTokens`. Exposed for measuring its own cost.
  std::vector<std::int32_t> decodeTokens(std::vector<float> logits, std::int32_t position, std::int32_t endId,
                                         platform::MLState& state, float temperature, int topK,
                                         std::uint64_t seed) const;

 private:
  NeuTtsPrompt::SpeakerReference speakerReference(const std::string& speaker) const;
  void seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV) const;
  std::vector<float> decodeCodes(const std::vector<std::int32_t>& codes) const;

  NeuTtsModels models_;
};

}  // namespace quenvox
