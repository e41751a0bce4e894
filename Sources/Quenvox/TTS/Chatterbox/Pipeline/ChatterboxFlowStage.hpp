#pragma once

// The stage both Chatterbox families end with: the voice's prompt tokens and the generated
// speech tokens, with the speaker's prompt mel and embedding and Gaussian noise, become a mel
// spectrogram through the flow model; its generated frames, random harmonic phases and a noise
// block become 24 kHz samples through the vocoder, trimmed to the generated length, the first
// frame silent and the second faded in. Every random input comes from the call's generator,
// continuing where the sampler left it.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Quenvox/TTS/SplitMix64.hpp"

namespace quenvox {

class ChatterboxFlowStage {
 public:
  // The window sizes of one flow and vocoder pair; each speech token stands for two mel frames.
  struct Geometry {
    std::int64_t flowTokenBucket = 500;  // "tokens" slots
    std::int64_t melFrameBucket = 1000;  // "prompt_feat", "z" and "mel" frames
    int melChannels = 80;
    int speakerEmbeddingSize = 192;
    int hiftHarmonics = 9;
    int samplesPerMelFrame = 480;
  };

  // The models and the voice must outlive the stage.
  ChatterboxFlowStage(const platform::MLModel& flow, const platform::MLModel& vocoder,
                      const ChatterboxTables::Voice& voice, Geometry geometry);

  // The flow model's "mel" for the prompt followed by `speechTokens` (at least one). Throws
  // ChatterboxError generationTooLong when they do not fit the token slots, processingFailed
  // "flow output missing", or the runtime's errors.
  std::shared_ptr<platform::MLMultiArray> runFlow(std::span<const std::int32_t> speechTokens, SplitMix64& rng) const;
  // The samples of the first `melFrames` generated frames of `mel` (the prompt's frames are
  // skipped). Throws processingFailed ("vocoder output missing", or a mel too small for the
  // frames asked for) or the runtime's errors.
  std::vector<float> runVocoder(const platform::MLMultiArray& mel, int melFrames, SplitMix64& rng) const;

 private:
  const platform::MLModel& flow_;
  const platform::MLModel& vocoder_;
  const ChatterboxTables::Voice& voice_;
  Geometry geometry_;
};

}  // namespace quenvox
