#pragma once

// The multilingual Chatterbox synthesizer: text to speech tokens through the guided T3
// transformer (a prefill over the conditioning and the text, then a stateful decode loop
// watched by the alignment analyzer), then the flow model to a mel spectrogram and the
// vocoder to 24 kHz samples. One seeded generator supplies every random draw of a call.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxFlowStage.hpp"
#include "Quenvox/TTS/SplitMix64.hpp"

namespace quenvox {

class ChatterboxSynthesizer {
 public:
  struct Result {
    std::vector<float> samples;  // 24000 Hz mono
    int speechTokenCount = 0;    // tokens handed to the flow stage
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int decodeSteps = 0;  // tokens sampled
    double flowSeconds = 0;
    double vocoderSeconds = 0;
  };

  explicit ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models);

  // Throws ChatterboxError (unsupportedLanguage, textTooLong, generationTooLong,
  // processingFailed) or the runtime's errors unchanged.
  Result synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature,
                    float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

  // The prefill's [2, P, H] input: conditioning, text and two speech-start vectors; the
  // unconditional row leaves the text embedding out.
  std::shared_ptr<platform::MLMultiArray> buildPrefillEmbeds(std::span<const std::int64_t> textIds) const;
  // The prefill caches into the decode state, layer by layer as float16.
  void seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV) const;
  // The two guidance rows of the prefill's alignment, each the mean of the attention maps over
  // the first contextLen positions.
  std::array<std::vector<float>, 2> prefillAlignRows(const platform::MLMultiArray& alignAttn, int contextLen) const;
  // Writes the embedding of `token` at speech position step + 1 into both rows of the [2, 1, H]
  // step input.
  void fillStepEmbeds(platform::MLMultiArray& embeds, int token, int step) const;
  // One decode step's alignment row over contextLen positions, into `row`.
  void decodeAlignRow(std::span<const float> alignAttn, int contextLen, std::vector<float>& row) const;
  // The flow and vocoder stage over the multilingual models and sizes.
  std::shared_ptr<platform::MLMultiArray> runFlow(std::span<const std::int32_t> speechTokens, SplitMix64& rng) const;
  std::vector<float> runVocoder(const platform::MLMultiArray& mel, int melFrames, SplitMix64& rng) const;

  // Picks one token from a logits row: repetition penalty, temperature (0 read as 0.000001),
  // softmax, min-p, top-p (equal probabilities kept in index order), then one draw of rng.
  // The row is left holding the final probabilities. Throws ChatterboxError processingFailed
  // for a generated id outside the row.
  static int sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature,
                    float repetitionPenalty, float minP, float topP, SplitMix64& rng);

 private:
  ChatterboxFlowStage flowStage() const;

  std::shared_ptr<const ChatterboxModels> models_;
};

}  // namespace quenvox
