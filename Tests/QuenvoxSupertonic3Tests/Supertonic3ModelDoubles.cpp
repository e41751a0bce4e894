/*
 * Implements the model doubles declared in the header. Each model is written as a bundle by
 * testsupport::writeBundle, given its input and output features and a callback that answers calls.
 * The callbacks record what they receive into the shared Script under its mutex: step counters,
 * padded lengths, vocoder lengths and style shapes, which tests read after synthesis. The text
 * encoder's values follow supertonic3EmbeddingValue and the vector estimator samples them, so any
 * conversion between those stages is counted. The file also writes voice style JSON and gives a
 * repeatable uniform noise source.
 */
#include "Supertonic3ModelDoubles.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/SplitMix64.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Config.hpp"
#include "Support/BundleBuilder.hpp"

namespace supertonic3test {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using Outputs = std::map<std::string, MLFeatureValue>;

// The values cycle through 0, 0.25, …, 1.5 as i mod 7; these are exact in float16, so the
// estimator can compare with !=.
float supertonic3EmbeddingValue(std::int64_t i) { return static_cast<float>(i % 7) * 0.25f; }

namespace {

// 144 channels and 3072 samples per frame are the same values the config defaults give for
// latentChannels and samplesPerFrame.
constexpr int channels = 144;
constexpr int frameSamples = 3072;

// Parent directories are made first, so nested paths such as voice_styles/X.json can be written.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A length of -1 declares a dynamic last dimension; the bucketed variants pass 128, 256 or 512.
void writeVectorEstimator(const fs::path& folder, const std::string& file, std::int64_t length,
                          const std::shared_ptr<Script>& script) {
  testsupport::writeBundle(
      folder, file,
      {arrayFeature("noisy_latent", {1, channels, length}), arrayFeature("text_emb", {1, 256, 128}, MLMultiArrayDataType::float16),
       arrayFeature("style_ttl", {1, 50, 256}), arrayFeature("latent_mask", {1, 1, length}),
       arrayFeature("text_mask", {1, 1, 128}), arrayFeature("current_step", {1}), arrayFeature("total_step", {1})},
      {arrayFeature("denoised_latent", {-1, -1, -1})},
      [script](const platform::FunctionModelCall& call) {
        const auto noisy = call.input("noisy_latent");
        const auto mask = call.input("latent_mask");
        const auto embedding = call.input("text_emb");
        const auto P = noisy->shape()[2];
        {
          const std::lock_guard guard(script->lock);
          script->currentSteps.push_back(static_cast<float>(call.input("current_step")->value(0)));
          script->totalSteps.push_back(static_cast<float>(call.input("total_step")->value(0)));
          script->paddedLengths.push_back(P);
          // Every 97th element is checked and the loop stops at the first mismatch, so each call
          // adds at most one.
          for (std::int64_t i = 0; i < 256 * 128; i += 97) {
            if (embedding->value(i) != supertonic3EmbeddingValue(i)) {
              ++script->textEmbMismatches;
              break;
            }
          }
        }
        // When set, the answer has denoisedCount elements instead of the input's shape, to test
        // the size check.
        if (script->denoisedCount) {
          return Outputs{{"denoised_latent", MLFeatureValue(MLMultiArray::make({1, 1, *script->denoisedCount},
                                                                               MLMultiArrayDataType::float32))}};
        }
        auto out = MLMultiArray::make(noisy->shape(), MLMultiArrayDataType::float32);
        for (std::int64_t c = 0; c < channels; ++c) {
          for (std::int64_t k = 0; k < P; ++k) {
            // Index c * P + k covers only the first batch item. Each channel gains the mask value
            // at frame k, so frames inside the item gain 1 and padded frames gain 0 on each step.
            out->setValue(c * P + k, noisy->value(c * P + k) + mask->value(k));
          }
        }
        return Outputs{{"denoised_latent", MLFeatureValue(out)}};
      });
}

}  // namespace

void writeModelFolder(const fs::path& folder, std::shared_ptr<Script> script, const std::string& ttsJson) {
  fs::create_directories(folder);
  testsupport::writeBundle(
      folder, "DurationPredictor.mlmodelc",
      {arrayFeature("text_ids", {1, 128}, MLMultiArrayDataType::int32), arrayFeature("text_mask", {1, 1, 128}),
       arrayFeature("style_dp", {1, 8, 16})},
      {arrayFeature("duration", {1})},
      [script](const platform::FunctionModelCall& call) {
        const auto mask = call.input("text_mask");
        double scalars = 0;
        // The sum of text_mask is the number of active text positions; times secondsPerScalar it
        // gives the duration.
        for (std::int64_t i = 0; i < mask->count(); ++i) scalars += mask->value(i);
        auto duration = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
        // A set fixedDuration replaces the mask-based answer.
        duration->setValue(0, script->fixedDuration ? *script->fixedDuration : scalars * script->secondsPerScalar);
        const std::lock_guard guard(script->lock);
        ++script->durationCalls;
        return Outputs{{"duration", MLFeatureValue(duration)}};
      });
  testsupport::writeBundle(
      folder, "TextEncoder.mlmodelc",
      {arrayFeature("text_ids", {1, 128}, MLMultiArrayDataType::int32), arrayFeature("text_mask", {1, 1, 128}),
       arrayFeature("style_ttl", {1, 50, 256})},
      {arrayFeature("text_emb", {1, 256, 128}, MLMultiArrayDataType::float16)},
      [script](const platform::FunctionModelCall& call) {
        {
          const std::lock_guard guard(script->lock);
          // The style_ttl shape is recorded so a test can check that the batch size sent is 1.
          script->styleTtlShapes.push_back(call.input("style_ttl")->shape());
        }
        auto embedding = MLMultiArray::make({1, 256, 128}, MLMultiArrayDataType::float16);
        for (std::int64_t i = 0; i < embedding->count(); ++i) embedding->setValue(i, supertonic3EmbeddingValue(i));
        return Outputs{{"text_emb", MLFeatureValue(embedding)}};
      });
  testsupport::writeBundle(
      folder, "Vocoder.mlmodelc", {arrayFeature("latent", {1, channels, -1})}, {arrayFeature("wav", {1, -1})},
      [script](const platform::FunctionModelCall& call) {
        const auto latent = call.input("latent");
        const auto L = latent->shape()[2];
        {
          const std::lock_guard guard(script->lock);
          script->vocoderLengths.push_back(L);
        }
        auto wav = MLMultiArray::make({1, L * frameSamples}, MLMultiArrayDataType::float32);
        // Index i / 3072 is always below L, so it stays in channel 0's row: sample i repeats frame
        // i / 3072 of channel 0.
        for (std::int64_t i = 0; i < L * frameSamples; ++i) wav->setValue(i, latent->value(i / frameSamples));
        return Outputs{{"wav", MLFeatureValue(wav)}};
      });
  // The base estimator is dynamic; each quantization gets one dynamic variant and three bucketed
  // variants of 128, 256 and 512 frames.
  writeVectorEstimator(folder, "VectorEstimator.mlmodelc", -1, script);
  for (const std::string q : {"int8", "int6", "int4"}) {
    writeVectorEstimator(folder, "VectorEstimatorVariants/VectorEstimator_" + q + ".mlmodelc", -1, script);
    for (const int bucket : {128, 256, 512}) {
      writeVectorEstimator(folder, "VectorEstimatorVariants/VectorEstimator_L" + std::to_string(bucket) + "_" + q + ".mlmodelc",
                           bucket, script);
    }
  }
  // An empty ttsJson writes the encoded defaults.
  writeText(folder / "tts.json", ttsJson.empty() ? quenvox::Supertonic3Config::defaults.encode() : ttsJson);
  nlohmann::json indexer = nlohmann::json::array();
  // The indexer is an identity table: entry v holds v for v from 0 to 4095.
  for (int v = 0; v < 4096; ++v) indexer.push_back(v);
  writeText(folder / "unicode_indexer.json", indexer.dump());
}

std::string voiceStyleJson(const std::vector<std::int64_t>& ttlDims, const std::vector<std::int64_t>& dpDims) {
  const auto component = [](const std::vector<std::int64_t>& dims) {
    nlohmann::json data = nlohmann::json::array();
    // Dims of any length other than 3 yield a single 1 × 1 × 1 nest, whatever the dims say.
    const auto outer = dims.size() == 3 ? dims[0] : 1;
    for (std::int64_t a = 0; a < outer; ++a) {
      nlohmann::json plane = nlohmann::json::array();
      for (std::int64_t b = 0; b < (dims.size() == 3 ? dims[1] : 1); ++b) {
        plane.push_back(std::vector<float>(static_cast<std::size_t>(dims.size() == 3 ? dims[2] : 1), 0.5f));
      }
      data.push_back(plane);
    }
    // The dims are written exactly as given, even when the data does not fill them.
    return nlohmann::json{{"data", data}, {"dims", dims}, {"type", "float32"}};
  };
  return nlohmann::json{{"style_ttl", component(ttlDims)}, {"style_dp", component(dpDims)}}.dump();
}

fs::path writeVoiceStyle(const fs::path& folder, const std::string& name, std::vector<std::int64_t> ttlDims,
                         std::vector<std::int64_t> dpDims) {
  const auto path = folder / "voice_styles" / (name + ".json");
  writeText(path, voiceStyleJson(ttlDims, dpDims));
  return path;
}

quenvox::Supertonic3VoiceStyle quickStyle() {
  // An in-memory style named "Q" with the default shapes filled with 0.5; no file is involved.
  return {"Q", std::vector<float>(50 * 256, 0.5f), {1, 50, 256}, std::vector<float>(8 * 16, 0.5f), {1, 8, 16}};
}

std::function<float()> seededUniform(std::uint64_t seed) {
  // The generator is held by shared_ptr, so copies of the returned function draw from one shared
  // stream.
  auto generator = std::make_shared<quenvox::SplitMix64>(seed);
  // Keeping the top 24 bits and scaling by 2^-24 gives values in [0, 1); the largest is 16777215 /
  // 16777216, never 1.
  return [generator] { return static_cast<float>(generator->next() >> 40) * (1.0f / 16777216.0f); };
}

}  // namespace supertonic3test
