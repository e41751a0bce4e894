#include "QuenvoxASRTests/SenseVoice/SenseVoiceModelDoubles.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Support/BundleBuilder.hpp"

namespace sensevoicetest {

namespace fs = std::filesystem;
namespace config = quenvox::SenseVoiceConfig;
using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLModelError;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;


void writeSenseVoiceModels(const fs::path& folder, quenvox::SenseVoiceEncoderPrecision precision,
                           DoubleOptions options) {
  // A name counts as declared unless it is in omittedOutputs. An omitted name is left out of the
  // bundle's description, and the callback then returns no outputs at all.
  const auto declared = [&](std::string_view name) { return !options.omittedOutputs.contains(std::string(name)); };
  std::vector<platform::MLFeatureDescription> preprocessorOutputs;
  if (declared(config::featuresOutput)) {
    preprocessorOutputs.push_back(arrayFeature(std::string(config::featuresOutput), {1, -1, config::featureDim}));
  }
  testsupport::writeBundle(
      folder, testsupport::compiledBundleName(config::preprocessor.name),
      {arrayFeature(std::string(config::waveformInput), {1, -1})}, preprocessorOutputs,
      [options, preprocessorOutputs](const FunctionModelCall& call) {
        const auto waveform = call.input(std::string(config::waveformInput));
        const std::int64_t samples = waveform->shape()[1];
        // An empty waveform records 0 instead of reading value(0), which would be past the end.
        if (options.probe) options.probe->firstSamples.record(samples ? static_cast<float>(waveform->value(0)) : 0.0f);
        std::map<std::string, MLFeatureValue> outputs;
        // An omitted features output gives a model that runs but returns an empty map. The frame
        // computation below is skipped.
        if (preprocessorOutputs.empty()) return outputs;
        // Example: 2000 samples with extraFrames 0 give 2000 / 960 = 2 frames. With extraFrames -3
        // the sum is -1, which is clamped to 0 frames.
        const std::int64_t frames = std::max<std::int64_t>(0, samples / samplesPerFrame + options.extraFrames);
        auto features = MLMultiArray::make({1, frames, config::featureDim}, f32);
        float* values = static_cast<float*>(features->dataPointer());
        // The new array is contiguous [1, frames, featureDim], so the flat index divided by
        // featureDim is the frame number. Every value of frame t is therefore t.
        for (std::int64_t i = 0; i < features->count(); ++i) values[i] = static_cast<float>(i / config::featureDim);
        outputs.emplace(config::featuresOutput, MLFeatureValue(features));
        return outputs;
      });

  std::vector<platform::MLFeatureDescription> encoderOutputs;
  if (declared(config::ctcLogitsOutput)) {
    encoderOutputs.push_back(arrayFeature(std::string(config::ctcLogitsOutput), {1, -1, vocabularySize}, options.logitsType));
  }
  testsupport::writeBundle(
      folder, testsupport::compiledBundleName(config::encoder(precision).name),
      {arrayFeature(std::string(config::speechInput), {1, -1, config::featureDim}),
       arrayFeature(std::string(config::speechLengthsInput), {1}, i32),
       arrayFeature(std::string(config::languageInput), {1}, i32),
       arrayFeature(std::string(config::textNormInput), {1}, i32)},
      encoderOutputs, [options, encoderOutputs](const FunctionModelCall& call) {
        const auto speech = call.input(std::string(config::speechInput));
        // The padded time length of the speech input. The real frame count arrives separately in
        // the speech-lengths input.
        const std::int64_t bucket = speech->shape()[1];
        const auto length = static_cast<std::int64_t>(call.input(std::string(config::speechLengthsInput))->value(0));
        if (options.probe) {
          options.probe->encoderCalls.record(
              {bucket, length, static_cast<std::int64_t>(call.input(std::string(config::languageInput))->value(0)),
               static_cast<std::int64_t>(call.input(std::string(config::textNormInput))->value(0))});
        }
        // Only the first and last value of each frame are checked, which is enough to catch a
        // shifted or truncated copy. Frames at or past length must be zero padding, and any
        // mismatch fails the prediction.
        for (std::int64_t t = 0; t < bucket; ++t) {
          const double expected = t < length ? static_cast<double>(t) : 0.0;
          for (const std::int64_t d : {std::int64_t{0}, config::featureDim - 1}) {
            if (speech->value(t * config::featureDim + d) != expected) {
              throw MLModelError(MLModelError::Code::predictionFailed,
                                 "speech frame " + std::to_string(t) + " is not " + std::to_string(expected));
            }
          }
        }
        std::map<std::string, MLFeatureValue> outputs;
        if (encoderOutputs.empty()) return outputs;
        // The logits have numQueryTokens more frames than the speech bucket.
        auto logits = MLMultiArray::make({1, bucket + config::numQueryTokens, vocabularySize}, options.logitsType);
        for (std::int64_t t = 0; t < logits->shape()[1]; ++t) {
          const auto index = static_cast<std::size_t>(t);
          // Frames beyond frameIds get token 0.
          const std::int64_t best = index < options.frameIds.size() ? options.frameIds[index] : 0;
          // The chosen token scores 4 and every other token -1, so each frame's argmax is
          // unambiguous.
          for (std::int64_t v = 0; v < vocabularySize; ++v) logits->setValue(t * vocabularySize + v, v == best ? 4.0 : -1.0);
        }
        outputs.emplace(config::ctcLogitsOutput, MLFeatureValue(logits));
        return outputs;
      });
}

// Creates the folder first, so the vocabulary can be written before any model. The array position
// of each piece is the token id the loader reports.
void writeVocabulary(const fs::path& folder, const std::vector<std::string>& pieces) {
  fs::create_directories(folder);
  std::ofstream(folder / "vocab.json") << nlohmann::json(pieces).dump();
}

}  // namespace sensevoicetest
