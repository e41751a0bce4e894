#pragma once

// The Nano synthesizer: English text to speech tokens through the one-row T3 Nano transformer
// (a prefill over the voice's conditioning, the text and the speech-start row, then a stateful
// decode loop with its own sampler), then three silence tokens, the flow model and the vocoder
// of the loaded output capacity. No guidance, no positional tables, no alignment watchdog: the
// capacity's token budget ends a runaway generation. One seeded generator supplies every
// random draw of a call.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxFlowStage.hpp"
#include "Quenvox/TTS/SplitMix64.hpp"

namespace quenvox {

class ChatterboxNanoSynthesizer {
 public:
  struct Result {
    std::vector<float> samples;  // 24000 Hz mono
    int speechTokenCount = 0;    // tokens handed to the flow stage, the silence tail included
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int decodeSteps = 0;  // tokens sampled, the stop token included
    double flowSeconds = 0;
    double vocoderSeconds = 0;
  };

  explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models);

  // Applies the sampling values as given. Throws ChatterboxError textTooLong (before any model
  // runs), generationTooLong (at the first speech token over the capacity's budget, before the
  // flow stage), processingFailed (missing or wrongly sized outputs, nothing to speak), or the
  // runtime's errors unchanged.
  Result synthesize(std::string_view text, float temperature, int topK, float topP, float repetitionPenalty,
                    std::uint64_t seed) const;

  // Picks one index of a logits row: temperature (only above 0 and other than 1; 0 or below
  // leaves the logits as they are), top-k (ties with the k-th value stay), top-p over
  // unnormalised weights, repetition penalty on finite logits of the distinct generated ids,
  // then one draw of rng over the remaining weights. The row is left holding the filtered
  // logits. Throws processingFailed for a generated id outside the row.
  static int sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature, int topK,
                    float topP, float repetitionPenalty, SplitMix64& rng);

 private:
  // The prefill's [1, P, H] input: the conditioning rows, one text row per id, the
  // speech-start row; the rest zero.
  std::shared_ptr<platform::MLMultiArray> buildPrefillEmbeds(std::span<const std::int64_t> textIds) const;
  // The speech row of `token` into the [1, 1, H] step input.
  void fillStepEmbeds(platform::MLMultiArray& embeds, int token) const;
  // The flow and vocoder stage with the capacity's windows.
  ChatterboxFlowStage flowStage() const;
  // A logits output as floats; exactly one value per output token.
  void readLogits(const platform::MLMultiArray& array, std::vector<float>& logits) const;

  std::shared_ptr<const ChatterboxNanoModels> models_;
};

}  // namespace quenvox
