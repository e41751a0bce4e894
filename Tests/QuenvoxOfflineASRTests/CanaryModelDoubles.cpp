/*
 * Writes the four Canary model bundles the manager loads, each answered by a C++ function in place
 * of a network. Data moves as a chain. The preprocessor copies the window's first sample into
 * `processed`, and the encoder plants it as the mark at [0, 1023, 187]. The decoder finds it at
 * [0, 187, 1023] of the transposed embeddings and writes it, with the row position, into each
 * output row. The projection hands mark and position to the script, which picks the single winning
 * logit. Every preprocessor and decoder run is recorded in the shared probe, and outputs listed in
 * `omittedOutputs` are neither declared nor answered.
 */
#include "QuenvoxOfflineASRTests/CanaryModelDoubles.hpp"

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/ASR/Canary/CanaryConfig.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace canarytest {

namespace fs = std::filesystem;
using platform::FunctionModelCall;
using platform::MLFeatureDescription;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;
// The logit width, which covers the vocabulary's largest id, 29.
constexpr std::int64_t canaryLogitCount = 32;

namespace {

// Example: h = 7, t = 5 gives 7 + 1024 = 1031. Even and odd steps differ by 1024, so reading with
// swapped axes gives different values.
float encoderValue(std::int64_t h, std::int64_t t, float mark) {
  if (h == 1023 && t == 187) return mark;
  return static_cast<float>(h + 1024 * (t % 2));
}

// [1, H, T] with the values above, in the layout asked for.
std::shared_ptr<MLMultiArray> encoderOutput(const std::vector<std::int64_t>& shape, EncoderLayout layout, float mark) {
  // A shape that is not rank 3 gives zero channels and steps, so nothing is written.
  const std::int64_t channels = shape.size() == 3 ? shape[1] : 0;
  const std::int64_t steps = shape.size() == 3 ? shape[2] : 0;
  std::shared_ptr<MLMultiArray> array;
  if (layout == EncoderLayout::padded) {
    // Rows padded to T + 3 elements: strides (H x (T + 3), T + 3, 1).
    const std::int64_t row = steps + 3;
    // Zero-filled storage of H x (T + 3) floats, released by the array's deleter.
    auto* storage = new float[static_cast<std::size_t>(channels * row)]();
    array = std::make_shared<MLMultiArray>(storage, shape, f32, std::vector<std::int64_t>{channels * row, row, 1},
                                           [](void* bytes) { delete[] static_cast<float*>(bytes); });
  } else {
    // Dense storage in float16 or float32.
    array = MLMultiArray::make(shape, layout == EncoderLayout::float16 ? MLMultiArrayDataType::float16 : f32);
  }
  for (std::int64_t h = 0; h < channels; ++h) {
    // Writes each element at the logical index h x T + t.
    for (std::int64_t t = 0; t < steps; ++t) array->setValue(h * steps + t, encoderValue(h, t, mark));
  }
  return array;
}

}  // namespace

void writeCanaryModels(const fs::path& folder, quenvox::CanaryPrecision precision, const CanaryDoubleOptions& options) {
  const auto probe = options.probe;
  // A name is declared unless the options omit it.
  const auto declared = [&](const std::string& name) { return !options.omittedOutputs.contains(name); };
  // The precision's entry names the encoder and decoder bundles, e.g. EncoderInt8 for int8.
  const auto entry = quenvox::CanaryConfig::entry(precision);

  std::vector<MLFeatureDescription> preprocessorOutputs;
  if (declared("processed")) preprocessorOutputs.push_back(arrayFeature("processed", {1, 128, 4}));
  // processed_length is always declared and always answered as 4.
  preprocessorOutputs.push_back(arrayFeature("processed_length", {1}, i32));
  testsupport::writeBundle(
      folder, "Preprocessor.mlmodelc", {arrayFeature("audio_signal", {1, 240000}), arrayFeature("audio_length", {1}, i32)},
      preprocessorOutputs, [probe, preprocessorOutputs](const FunctionModelCall& call) {
        const auto signal = call.input("audio_signal");
        // Records the length the manager passes, not the fixed 240000 width of audio_signal.
        probe->audioLengths.record(static_cast<std::int64_t>(call.input("audio_length")->value(0)));
        std::map<std::string, MLFeatureValue> outputs;
        // Two declared outputs mean `processed` is present.
        if (preprocessorOutputs.size() == 2) {
          auto processed = MLMultiArray::make({1, 128, 4}, f32);
          // The window's first sample becomes the mark.
          processed->setValue(0, signal->value(0));
          outputs.emplace("processed", MLFeatureValue(processed));
        }
        auto length = MLMultiArray::make({1}, i32);
        length->setValue(0, 4);
        outputs.emplace("processed_length", MLFeatureValue(length));
        return outputs;
      });

  std::vector<MLFeatureDescription> encoderOutputs;
  const auto encoderType = options.encoderLayout == EncoderLayout::float16 ? MLMultiArrayDataType::float16 : f32;
  // The shape is declared fully dynamic, so misshapen encoder outputs reach the manager, which the
  // tests expect to reject them.
  if (declared("encoder")) encoderOutputs.push_back(arrayFeature("encoder", {-1, -1, -1}, encoderType));
  if (options.encoderLength) encoderOutputs.push_back(arrayFeature("encoder_length", {1}, i32));
  testsupport::writeBundle(
      folder, testsupport::compiledBundleName(entry.encoder), {arrayFeature("features", {1, 128, -1}), arrayFeature("features_length", {1}, i32)},
      encoderOutputs, [options](const FunctionModelCall& call) {
        std::map<std::string, MLFeatureValue> outputs;
        // features[0] carries the mark from the preprocessor.
        const auto mark = static_cast<float>(call.input("features")->value(0));
        if (!options.omittedOutputs.contains("encoder")) {
          outputs.emplace("encoder", MLFeatureValue(encoderOutput(options.encoderShape, options.encoderLayout, mark)));
        }
        if (options.encoderLength) {
          auto length = MLMultiArray::make({1}, i32);
          length->setValue(0, static_cast<double>(*options.encoderLength));
          outputs.emplace("encoder_length", MLFeatureValue(length));
        }
        return outputs;
      });

  std::vector<MLFeatureDescription> decoderOutputs;
  if (declared("decoder")) decoderOutputs.push_back(arrayFeature("decoder", {1, -1, 1024}));
  testsupport::writeBundle(
      folder, testsupport::compiledBundleName(entry.decoder),
      {arrayFeature("input_ids", options.inputIdsShape, i32), arrayFeature("decoder_mask", {1, -1}),
       arrayFeature("encoder_embeddings", {1, 188, 1024}), arrayFeature("encoder_mask", {1, 188})},
      decoderOutputs, [probe, decoderOutputs](const FunctionModelCall& call) {
        const auto ids = call.input("input_ids");
        const auto mask = call.input("decoder_mask");
        const auto encoderMask = call.input("encoder_mask");
        const auto embeddings = call.input("encoder_embeddings");
        // L is the width of the ids the manager sent.
        const std::int64_t length = ids->shape()[1];
        CanaryDecoderRun run;
        for (std::int64_t i = 0; i < 188; ++i) run.maskSum += static_cast<float>(encoderMask->value(i));
        // Flat index 5 x 1024 + 7 is [0, 5, 7] in [1, 188, 1024].
        run.embedding57 = static_cast<float>(embeddings->value(5 * 1024 + 7));
        // Reads ids only while the decoder mask is 1, so just the filled prefix is recorded.
        for (std::int64_t p = 0; p < length && mask->value(p) == 1.0; ++p) {
          run.inputIds.push_back(static_cast<std::int64_t>(ids->value(p)));
        }
        // [0, 187, 1023] of the embeddings is the encoder's [0, 1023, 187] after transposing,
        // which holds the mark.
        const float mark = static_cast<float>(embeddings->value(187 * 1024 + 1023));
        std::map<std::string, MLFeatureValue> outputs;
        if (!decoderOutputs.empty()) {
          auto decoded = MLMultiArray::make({1, length, 1024}, f32);
          for (std::int64_t p = 0; p < length; ++p) {
            // Row p holds the id, the mask sum, embeddings[0, 5, 7], p and the mark. The
            // projection later reads indices 3 and 4.
            const float row[] = {static_cast<float>(ids->value(p)), run.maskSum, run.embedding57, static_cast<float>(p), mark};
            for (std::int64_t k = 0; k < 5; ++k) decoded->setValue(p * 1024 + k, row[k]);
          }
          outputs.emplace("decoder", MLFeatureValue(decoded));
        }
        // Recorded even when no `decoder` output is answered.
        probe->decoderRuns.record(std::move(run));
        return outputs;
      });

  std::vector<MLFeatureDescription> projectionOutputs;
  if (declared("logits")) projectionOutputs.push_back(arrayFeature("logits", {1, canaryLogitCount}));
  const auto script = options.script;
  testsupport::writeBundle(folder, "Projection.mlmodelc", {arrayFeature("hidden", {1, 1024})}, projectionOutputs,
                           [script, projectionOutputs](const FunctionModelCall& call) {
                             const auto state = call.input("hidden");
                             std::map<std::string, MLFeatureValue> outputs;
                             if (projectionOutputs.empty()) return outputs;
                             auto logits = MLMultiArray::make({1, canaryLogitCount}, f32);
                             // hidden[4] is the mark and hidden[3] the row's position.
                             const std::int64_t chosen = script(static_cast<std::int64_t>(state->value(4)),
                                                                static_cast<std::int64_t>(state->value(3)));
                             // The script's id gets logit 5.0, so the script must return an id
                             // below 32.
                             logits->setValue(chosen, 5.0);
                             outputs.emplace("logits", MLFeatureValue(logits));
                             return outputs;
                           });
}

void writeCanaryVocabulary(const fs::path& folder) {
  // Pieces starting with U+2581 begin a word. Id 3 is the end token, and 7 is the tag piece used
  // in the tests' prompts.
  testsupport::writeFile(folder / "vocab.json",
                         R"({"3": "<|endoftext|>", "7": "<|en|>", "20": "\u2581one", "21": "\u2581two",
                             "22": "\u2581three", "23": "\u2581four", "24": "\u2581five", "25": "\u2581six",
                             "26": "\u2581seven", "27": "\u2581eight", "28": "s", "29": "<|a|b|>"})");
}

}  // namespace canarytest
