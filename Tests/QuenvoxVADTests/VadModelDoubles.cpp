/*
 * Builds model bundles on disk that stand in for the two voice-activity models, and makes scripted
 * audio to feed them. Each writer gives testsupport::writeBundle the real feature names and shapes
 * plus a callback that computes outputs from the inputs. It then adds the data file so the bundle
 * counts as cached. The audio helpers fill whole windows or 160-sample frames with one value, and
 * the callbacks read that value back, so a test sets every answer through the audio it passes. The
 * optional FSMN log is shared with the scorer callback and filled under its mutex.
 */
#include "VadModelDoubles.hpp"

#include <algorithm>
#include <array>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace vadtest {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

namespace {

// The model data file the cache's readiness rule looks for in a compiled bundle.
void markCached(const std::filesystem::path& bundle) { testsupport::writeFile(bundle / "coremldata.bin", "data"); }

// Views an array's storage as float32. Every array made here has that element type, and the
// callbacks read their inputs the same way.
float* floats(const std::shared_ptr<MLMultiArray>& array) { return static_cast<float*>(array->dataPointer()); }

}  // namespace

// The callback captures the options, the state size and the prepared arrays by value, so the
// bundle keeps working after this function returns.
std::filesystem::path writeVadDouble(const std::filesystem::path& folder, const VadDoubleOptions& options) {
  const std::int64_t stateValues = options.stateValues;
  // Made once for a double that answers at once; otherwise every call makes its own.
  const auto stateArray = [stateValues] { return MLMultiArray::make({1, stateValues}, MLMultiArrayDataType::float32); };
  const auto probabilityArray = [] { return MLMultiArray::make({1, 1}, MLMultiArrayDataType::float32); };
  // Made up front. When answersAtOnce is set, every call hands back these same three arrays, so
  // each call overwrites the previous probability and the state outputs are never written.
  const auto shared = std::array{probabilityArray(), stateArray(), stateArray()};
  // The inputs keep the real model's shapes: 4160 audio samples (64 context samples, then a
  // 4096-sample window) and 128 values for each state. Only the outputs follow stateValues.
  auto bundle = testsupport::writeBundle(
      folder, std::string(quenvox::ModelNames::VAD::sileroVadFile),
      {arrayFeature("audio_input", {1, 4160}), arrayFeature("hidden_state", {1, 128}), arrayFeature("cell_state", {1, 128})},
      {arrayFeature(options.probabilityOutput, {1, 1}), arrayFeature(options.hiddenStateOutput, {1, stateValues}),
       arrayFeature(options.cellStateOutput, {1, stateValues})},
      [=](const FunctionModelCall& call) {
        const auto audio = call.input("audio_input");
        auto outputs = options.answersAtOnce ? shared : std::array{probabilityArray(), stateArray(), stateArray()};
        // Index 64 is the window's first sample, just past the context, so a window filled with
        // one value answers that value.
        floats(outputs[0])[0] = floats(audio)[64];
        if (!options.answersAtOnce) {
          const auto hidden = call.input("hidden_state");
          // With 128 values, i = 64 reads audio sample 4096 and i = 127 reads sample 4159; past
          // 128 the modulo repeats those 64 samples.
          for (std::int64_t i = 0; i < stateValues; ++i) {
            // Indices past 127 read the old state's last value, so with stateValues 130 outputs
            // 128 and 129 both hold hidden[127] plus 1.
            floats(outputs[1])[i] = static_cast<float>(hidden->value(std::min<std::int64_t>(i, 127))) + 1.0f;
            // The context the model saw, then the window's last 64 samples.
            floats(outputs[2])[i] = static_cast<float>(audio->value(i < 64 ? i : 4096 + (i - 64) % 64));
          }
        }
        return std::map<std::string, MLFeatureValue>{{options.probabilityOutput, MLFeatureValue(outputs[0])},
                                                     {options.hiddenStateOutput, MLFeatureValue(outputs[1])},
                                                     {options.cellStateOutput, MLFeatureValue(outputs[2])}};
      });
  markCached(bundle);
  return bundle;
}

// Writes a fresh bundle on every call, then loads it from disk.
std::shared_ptr<platform::MLModel> loadVadDouble(const std::filesystem::path& folder, const VadDoubleOptions& options) {
  return platform::MLModel::load(writeVadDouble(folder, options));
}

std::vector<float> scriptedAudio(std::span<const float> probabilities, std::int64_t lastWindow) {
  std::vector<float> audio;
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    // Every window but the last has 4096 samples, and a lastWindow of 0 or less keeps the last at
    // 4096 too. Example: {0.0, 0.9} with lastWindow 3000 gives 4096 zeros, then 3000 samples of
    // 0.9, 7096 in all.
    const std::int64_t length = i + 1 == probabilities.size() && lastWindow > 0 ? lastWindow : 4096;
    audio.insert(audio.end(), static_cast<std::size_t>(length), probabilities[i]);
  }
  return audio;
}

void writeFsmnDoubles(const std::filesystem::path& folder, const std::shared_ptr<FsmnDoubleLog>& log,
                      const FsmnDoubleOptions& options) {
  const std::int64_t width = options.featureWidth;
  const std::int64_t extra = options.extraFrames;
  markCached(testsupport::writeBundle(
      folder, std::string(quenvox::ModelNames::FsmnVad::preprocessorFile), {arrayFeature("waveform", {1, -1})},
      {arrayFeature("features", {1, -1, width})}, [width, extra](const FunctionModelCall& call) {
        const auto waveform = call.input("waveform");
        // The input length is flexible. Frames count whole 160-sample steps, so 1000 samples give
        // 6 frames (960 samples), plus extraFrames.
        const std::int64_t frames = waveform->shape()[1] / 160 + extra;
        auto features = MLMultiArray::make({1, frames, width}, MLMultiArrayDataType::float32);
        // Stops at whichever ends first, the frames or the input. An extra frame still gets a
        // value when its first sample exists: with 1000 samples and extraFrames 2, frame 6 reads
        // sample 960 and frame 7 stays unwritten. Only the first value of each row is set.
        for (std::int64_t t = 0; t < frames && t * 160 < waveform->shape()[1]; ++t) {
          floats(features)[t * width] = static_cast<float>(waveform->value(t * 160) / 32768.0);
        }
        return std::map<std::string, MLFeatureValue>{{"features", MLFeatureValue(features)}};
      }));
  // The scorer declares 400 features per frame whatever featureWidth the preprocessor used, and
  // reads the first of every 400 values.
  markCached(testsupport::writeBundle(
      folder, std::string(quenvox::ModelNames::FsmnVad::scorerFile), {arrayFeature("feats", {1, -1, 400})},
      {arrayFeature("scores", {1, -1, 2})}, [log](const FunctionModelCall& call) {
        const auto feats = call.input("feats");
        const std::int64_t frames = feats->shape()[1];
        // With no log the call records nothing. The lock pairs with the one snapshot() takes.
        if (log) {
          std::lock_guard guard(log->lock);
          log->scorerFrames.push_back(frames);
        }
        auto scores = MLMultiArray::make({1, frames, 2}, MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < frames; ++t) {
          // Column 0 gets the frame's first feature as its silence probability and column 1 gets
          // its complement, so a feature of 0.25 gives scores 0.25 and 0.75.
          floats(scores)[2 * t] = floats(feats)[t * 400];
          floats(scores)[2 * t + 1] = 1.0f - floats(feats)[t * 400];
        }
        return std::map<std::string, MLFeatureValue>{{"scores", MLFeatureValue(scores)}};
      }));
}

std::vector<float> scriptedFrames(std::span<const float> silence) {
  std::vector<float> audio;
  // Each value becomes 160 samples, so three values give 480 samples.
  audio.reserve(silence.size() * 160);
  for (const float value : silence) audio.insert(audio.end(), 160, value);
  return audio;
}

}  // namespace vadtest
