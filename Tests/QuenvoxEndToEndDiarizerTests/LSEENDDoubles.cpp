/*
 * Builds the LS-EEND model double. smallMetadata gives the small geometry, and writeModel writes a
 * model bundle whose input and output names and shapes follow that geometry. The bundle's
 * prediction is a closure that shares a Script with the test, and the test changes the double's
 * behaviour through it between calls. Each call first counts itself in Script::calls and may throw
 * a scripted MLModelError. It then computes "probs" and returns every state input as "<name>_new",
 * so the model wrapper sees that state advance call by call. The metadata's encoding, or
 * configText when given, is stored as the bundle's "config" metadata.
 */
#include "LSEENDDoubles.hpp"

#include <cmath>
#include <stdexcept>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/BundleBuilder.hpp"

namespace lseenddoubles {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Makes a new float32 array with the source's shape and copies into it, so the outputs are never
// the same arrays as the call's inputs.
std::shared_ptr<MLMultiArray> copyOf(const MLMultiArray& source) {
  auto array = MLMultiArray::make(source.shape(), MLMultiArrayDataType::float32);
  MLMultiArray::copyElements(source, *array);
  return array;
}

}  // namespace

quenvox::LSEENDMetadata smallMetadata() {
  // One chunk is 4 frames × 2 mel frames × an 80-sample hop = 640 samples, the value the diarizer
  // tests use as kChunkSamples.
  return {.chunkSize = 4,
          .frameDurationSeconds = 0.1f,
          .maxSpeakers = 3,
          .sampleRate = 8000,
          .maxNspks = 4,
          .hopLength = 80,
          .winLength = 200,
          .nMels = 16,
          .contextSize = 3,
          .subsampling = 2,
          .convDelay = 2,
          .nUnits = 8,
          .nHeads = 2,
          .encNLayers = 1,
          .decNLayers = 1,
          .convKernelSize = 3};
}

std::filesystem::path writeModel(const std::filesystem::path& folder, const std::string& name,
                                 const quenvox::LSEENDMetadata& m, std::shared_ptr<Script> script,
                                 const std::optional<std::string>& configText) {
  const std::int64_t head = m.headDim();
  // Every recurrent state tensor is declared both as an input and, with "_new" appended, as an
  // output of the same shape.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> states{
      {"enc_kv", {m.encNLayers, 1, m.nHeads, head, head}},
      {"enc_scale", {m.encNLayers, 1}},
      {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
      {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
      {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, head, head}},
      {"dec_scale", {m.decNLayers, 1}}};
  std::vector<platform::MLFeatureDescription> inputs{testsupport::arrayFeature("features", {1, m.melFrames(), m.nMels}),
                                                     testsupport::arrayFeature("valid_mask", {m.chunkSize})};
  std::vector<platform::MLFeatureDescription> outputs{
      testsupport::arrayFeature("probs", {1, m.chunkSize, m.maxSpeakers})};
  for (const auto& [state, shape] : states) {
    inputs.push_back(testsupport::arrayFeature(state, shape));
    outputs.push_back(testsupport::arrayFeature(state + "_new", shape));
  }
  const auto bundle = testsupport::writeBundle(
      folder, name, inputs, outputs, [m, states, script](const platform::FunctionModelCall& call) {
        // The post-increment gives the count from before this call. With failAfterCalls = 3, calls
        // 0, 1 and 2 succeed and the fourth throws. Being atomic, each call gets its own number.
        const int calls = script->calls++;
        if (script->failAfterCalls >= 0 && calls >= script->failAfterCalls) {
          throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "scripted failure");
        }
        const auto features = call.input("features");
        double sum = 0;
        for (std::int64_t i = 0; i < features->count(); ++i) sum += features->value(i);
        // The mean covers every feature value, context rows included, and drives both the tanh
        // term and the enc_kv update.
        const float mean = static_cast<float>(sum / static_cast<double>(features->count()));
        const auto encScale = call.input("enc_scale");
        const auto encKv = call.input("enc_kv");
        // enc_scale[0] holds the number of earlier calls since the state was last zeroed, so t
        // becomes the frame's position in the stream.
        const auto counter = static_cast<std::int64_t>(encScale->value(0));
        const float memory = static_cast<float>(encKv->value(0));

        std::map<std::string, MLFeatureValue> result;
        auto probs = MLMultiArray::make({1, m.chunkSize, m.maxSpeakers}, MLMultiArrayDataType::float32);
        for (std::int64_t f = 0; f < m.chunkSize; ++f) {
          const std::int64_t t = counter * m.chunkSize + f;
          // The frame's own mel rows: far below the running mean means silence.
          double level = 0;
          for (std::int64_t k = 0; k < m.subsampling; ++k) {
            for (std::int64_t band = 0; band < m.nMels; ++band) {
              // Context rows come first, and each output frame spans `subsampling` mel rows. With
              // context 3, frame 1 reads rows 5 and 6.
              level += features->value((m.contextSize + f * m.subsampling + k) * m.nMels + band);
            }
          }
          const bool silent = level / static_cast<double>(m.subsampling * m.nMels) < -2.5;
          const int scripted = script->speaker;
          // Silence maps to -2, which matches no speaker index, so every probability stays at 0.1.
          // Otherwise, with nothing scripted, the active speaker changes every 7 frames (0.7 s),
          // cycling 0, 1, 2.
          const std::int64_t active = silent ? -2 : scripted == -1 ? (t / 7) % m.maxSpeakers : scripted;
          for (std::int64_t s = 0; s < m.maxSpeakers; ++s) {
            const float base = s == active ? 0.9f : 0.1f;
            // Values are stored row-major by frame, then speaker. The small terms tie the output
            // to the audio and the state without moving it far from 0.9 or 0.1.
            probs->setValue(f * m.maxSpeakers + s, base + 0.001f * std::tanh(mean) + 0.0001f * memory);
          }
        }
        result.emplace("probs", MLFeatureValue(probs));
        for (const auto& [state, shape] : states) {
          auto next = copyOf(*call.input(state));
          // Because enc_scale advances here, restoring an earlier state replays the same frame
          // numbers.
          if (state == "enc_scale") next->setValue(0, next->value(0) + 1);
          if (state == "enc_kv") {
            // Each enc_kv value becomes half of itself plus the mean, so earlier audio fades but
            // still shapes later outputs.
            for (std::int64_t i = 0; i < next->count(); ++i) next->setValue(i, 0.5 * next->value(i) + mean);
          }
          result.emplace(state + "_new", MLFeatureValue(next));
        }
        return result;
      });
  testsupport::setCreatorDefinedMetadata(bundle, {{"config", configText.value_or(m.encode())}});
  return bundle;
}

}  // namespace lseenddoubles
