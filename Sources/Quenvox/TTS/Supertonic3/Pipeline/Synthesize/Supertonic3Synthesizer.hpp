#pragma once

// One text chunk to speech: duration prediction, text embedding, latent denoising over the
// vector estimator's steps, the vocoder, and the trim to the predicted duration.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureValue.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

namespace quenvox {

struct Supertonic3Audio {
  std::vector<float> samples;  // mono, at the configuration's sample rate
  float duration = 0.0f;       // seconds, the speed-scaled predicted duration
};

class Supertonic3Synthesizer {
 public:
  // `rng` feeds the latent noise; the system's random source unless a caller needs repeatable
  // output.
  Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                         Supertonic3LatentSampler::Rng rng = Supertonic3LatentSampler::systemUniform);

  // Throws Supertonic3Error: the processor's, notInitialized, inferenceFailed (a model failure,
  // a missing output, a negative step count or a duration too long to count in samples, both
  // before any further model runs), invalidTensorShape.
  Supertonic3Audio infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                         int totalSteps, float speed) const;

 private:
  using Inputs = std::map<std::string, platform::MLFeatureValue>;
  static std::shared_ptr<platform::MLFeatureProvider> predict(const std::string& stage, const platform::MLModel& model,
                                                              Inputs inputs);
  static std::shared_ptr<platform::MLMultiArray> output(const platform::MLFeatureProvider& outputs,
                                                        const std::string& stage, const std::string& feature);

  std::shared_ptr<Supertonic3ModelStore> store_;
  Supertonic3UnicodeProcessor processor_;
  Supertonic3LatentSampler::Rng rng_;
};

}  // namespace quenvox
