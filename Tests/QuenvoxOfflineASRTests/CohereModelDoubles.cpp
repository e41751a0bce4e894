/*
 * Writes test doubles of the Cohere encoder and cache-external decoder as function-backed model
 * bundles. Each has the real feature names and shapes, and options can drop outputs or
 * declarations. The encoder records each feature_length into the shared probe and answers
 * hidden_states of a chosen sequence length. The decoder records what each call received, scores
 * the script's token highest, and returns every cache with one write at the current position. When
 * the pipeline feeds those outputs back as the next inputs, later runs see the earlier writes.
 */
#include "QuenvoxOfflineASRTests/CohereModelDoubles.hpp"

#include <cstring>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace coheretest {

namespace fs = std::filesystem;
using platform::FunctionModelCall;
using platform::MLFeatureDescription;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

namespace {

// Flattens through value(), so it works for every element type the masks may use.
std::vector<float> allValues(const MLMultiArray& array) {
  std::vector<float> values;
  for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
  return values;
}

// [0, 0, position, 0] of a [1, 8, 108, 128] cache.
std::int64_t cacheIndex(std::int64_t position) { return position * 128; }

// The output copies the whole input storage, then changes one element, so all earlier writes carry
// forward into the returned cache.
std::shared_ptr<MLMultiArray> echoed(const MLMultiArray& input, std::int64_t position, double value) {
  auto output = MLMultiArray::make(input.shape(), input.dataType());
  // The byte copy assumes the new array's storage is laid out like the input's, which holds
  // because both are made from the same shape and type.
  std::memcpy(output->dataPointer(), input.dataPointer(), input.storageByteCount());
  output->setValue(cacheIndex(position), value);
  return output;
}

}  // namespace

// Both bundles go into `folder` under the file names the pipeline looks for; the decoder's name
// depends on the variant.
void writeCohereModels(const fs::path& folder, quenvox::CoherePipeline::DecoderVariant variant,
                       const CohereDoubleOptions& options) {
  // An output is declared, and later returned, unless its name is in omittedOutputs, so tests can
  // provoke each missing-output error.
  const auto declared = [&](const std::string& name) { return !options.omittedOutputs.contains(name); };
  const auto probe = options.probe;
  std::vector<MLFeatureDescription> encoderOutputs;
  if (declared("hidden_states")) encoderOutputs.push_back(arrayFeature("hidden_states", {1, -1, 4}));
  const std::int64_t sequence = options.encoderSequence;
  // The encoder declares a fixed [1, 128, 3500] feature input. hidden_states has a free sequence
  // dimension, answered with `sequence` frames.
  testsupport::writeBundle(
      folder, "cohere_encoder.mlmodelc",
      {arrayFeature("input_features", {1, 128, 3500}), arrayFeature("feature_length", {1}, MLMultiArrayDataType::int32)},
      encoderOutputs, [probe, sequence, encoderOutputs](const FunctionModelCall& call) {
        // Every encoder run logs its feature_length, which is how tests see the window count and
        // the valid frames per window.
        probe->featureLengths.record(static_cast<std::int64_t>(call.input("feature_length")->value(0)));
        std::map<std::string, MLFeatureValue> outputs;
        if (!encoderOutputs.empty()) {
          // The answer follows the declared outputs: with hidden_states omitted the encoder
          // returns nothing.
          outputs.emplace("hidden_states", MLFeatureValue(MLMultiArray::make({1, sequence, 4}, MLMultiArrayDataType::float32)));
        }
        return outputs;
      });

  // All cache and mask descriptions come from here, so they share the configured element type.
  const auto cacheFeature = [&](const std::string& name) {
    // Only the name "k_cache_0" can be turned into a non-array int64 declaration. That exercises
    // the float16 fallback in cacheElementType.
    if (options.declareCacheType || name != "k_cache_0") return arrayFeature(name, {1, 8, 108, 128}, options.cacheType);
    MLFeatureDescription description;  // declared, but not as an array
    description.name = name;
    description.type = platform::MLFeatureType::int64;
    return description;
  };
  std::vector<MLFeatureDescription> inputs{
      arrayFeature("input_id", {1, 1}, MLMultiArrayDataType::int32),
      arrayFeature("position_id", {1, 1}, MLMultiArrayDataType::int32),
      arrayFeature("encoder_hidden_states", {1, -1, 4}),
      cacheFeature("cross_attention_mask"),
      cacheFeature("attention_mask"),
  };
  // The masks take any length; their type follows the caches'.
  for (auto* mask : {&inputs[3], &inputs[4]}) {
    // Masks are never named k_cache_0, so they always have an array constraint here; relaxing the
    // last dimension lets both the fixed 108 mask and the growing one load.
    if (mask->multiArrayConstraint) mask->multiArrayConstraint->shape = {1, 1, 1, -1};
  }
  std::vector<MLFeatureDescription> outputs;
  if (declared("logits")) outputs.push_back(arrayFeature("logits", {1, vocabularySize}));
  // Eight layers, each with a k and a v cache input and matching _out outputs; the inputs follow
  // the two masks in order.
  for (int i = 0; i < 8; ++i) {
    // With declareKeyCache false, k_cache_0 is left out, which the loader must reject as not
    // cache-external.
    if (i > 0 || options.declareKeyCache) inputs.push_back(cacheFeature("k_cache_" + std::to_string(i)));
    inputs.push_back(cacheFeature("v_cache_" + std::to_string(i)));
    for (const std::string kind : {"k", "v"}) {
      const std::string name = kind + "_cache_" + std::to_string(i) + "_out";
      if (declared(name)) outputs.push_back(cacheFeature(name));
    }
  }
  // These values are copied into the model function because it runs when the pipeline calls the
  // model, after this function has returned.
  const auto script = options.script;
  const std::set<std::string> omitted = options.omittedOutputs;
  testsupport::writeBundle(
      folder, std::string(quenvox::CoherePipeline::compiledFileName(variant)), inputs, outputs,
      [probe, script, omitted](const FunctionModelCall& call) {
        DecoderRun run;
        run.token = static_cast<std::int64_t>(call.input("input_id")->value(0));
        run.position = static_cast<std::int64_t>(call.input("position_id")->value(0));
        // Layer 0's key cache holds the fed tokens and layer 7's value cache holds positions + 1,
        // so a run records both the first and the last layer.
        const auto keys = call.input("k_cache_0");
        const auto values = call.input("v_cache_7");
        run.cacheType = keys->dataType();
        // Only the positions already written by earlier runs are read back, giving `position`
        // entries per run.
        for (std::int64_t p = 0; p < run.position; ++p) {
          run.keyCacheTokens.push_back(static_cast<std::int64_t>(keys->value(cacheIndex(p))));
          run.valueCachePositions.push_back(static_cast<std::int64_t>(values->value(cacheIndex(p))));
        }
        run.selfMask = allValues(*call.input("attention_mask"));
        run.crossMask = allValues(*call.input("cross_attention_mask"));
        const std::int64_t position = run.position;
        const std::int64_t token = run.token;
        // The raw storage address of one input cache, compared in tests with the previous run's
        // output address to prove the arrays are passed back, not copied.
        run.keyCacheIn = call.input("k_cache_3")->dataPointer();

        std::map<std::string, MLFeatureValue> result;
        if (!omitted.contains("logits")) {
          auto logits = MLMultiArray::make({1, vocabularySize}, MLMultiArrayDataType::float32);
          auto* scores = static_cast<float*>(logits->dataPointer());
          // Baseline scores fall with the id (id 0 highest at 0, id 63 at -0.63), then the
          // scripted token is lifted to 10 so it wins the argmax.
          for (std::int64_t id = 0; id < vocabularySize; ++id) scores[id] = -static_cast<float>(id) * 0.01f;
          const std::int64_t chosen = script(position);
          // The script is asked with the position just run, so the token it returns is the one
          // chosen after that run.
          scores[chosen] = 10.0f;
          result.emplace("logits", MLFeatureValue(logits));
        }
        // Each returned cache is the input with one value at this position: the token for keys and
        // position + 1 for values.
        for (int i = 0; i < 8; ++i) {
          const std::string k = "k_cache_" + std::to_string(i);
          const std::string v = "v_cache_" + std::to_string(i);
          if (!omitted.contains(k + "_out")) {
            // Layer 3's output address is kept so the next run can check it against its own input
            // address.
            const auto out = echoed(*call.input(k), position, static_cast<double>(token));
            if (i == 3) run.keyCacheOut = out->dataPointer();
            result.emplace(k + "_out", MLFeatureValue(out));
          }
          if (!omitted.contains(v + "_out")) {
            // position + 1 rather than position, so that position 0 writes 1 and a written entry
            // is told apart from an unwritten zero.
            result.emplace(v + "_out", MLFeatureValue(echoed(*call.input(v), position, static_cast<double>(position + 1))));
          }
        }
        // The run is recorded after the outputs are built, so keyCacheOut is filled in the log.
        probe->runs.record(std::move(run));
        return result;
      });
}

// Writes the vocabulary as vocab.json in the given folder, where loadVocabulary reads it.
void writeCohereVocabulary(const fs::path& folder, const std::string& json) {
  testsupport::writeFile(folder / "vocab.json", json);
}

}  // namespace coheretest
