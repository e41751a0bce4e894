/*
 * Builds fake model bundles for the four Paraformer stages; each answers from a scripted
 * ParaformerDoubleOptions and records what it receives into the probe. writeParaformerModels
 * writes the preprocessor, encoder, CIF alphas and decoder bundles with the feature names and
 * shapes the manager uses. Each callback captures copies of the options and of the probe's shared
 * pointer, so a test reads the calls through its own options.probe after the manager runs. Omitted
 * outputs are dropped both from the declared outputs and from each answer.
 */
#include "QuenvoxOfflineASRTests/ParaformerModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace paraformertest {

namespace fs = std::filesystem;
using platform::FunctionModelCall;
using platform::MLFeatureDescription;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;
// Size of the logits' last axis; every scripted id must stay below it.
constexpr std::int64_t paraformerVocabularySize = 16;

// Padded falls through to float32, since only its strides differ.
MLMultiArrayDataType rowType(RowLayout layout) {
  switch (layout) {
    case RowLayout::float16: return MLMultiArrayDataType::float16;
    case RowLayout::int32: return i32;
    default: return f32;
  }
}

// Answers [1, bucket, 512] with each value of row i set to i + 1, so a weighted sum of rows can be
// traced by hand, e.g. 0.6·1 + 0.4·2 = 1.4.
std::shared_ptr<MLMultiArray> encoderRows(std::int64_t bucket, RowLayout layout) {
  std::shared_ptr<MLMultiArray> array;
  const std::vector<std::int64_t> shape{1, bucket, 512};
  if (layout == RowLayout::padded) {
    // A row stride of 520 leaves 8 unused floats after each 512-value row, so a reader that
    // ignored strides would pick up wrong values.
    const std::int64_t row = 520;
    // The () value-initializes the buffer, so the padding reads as zero. The deleter given with
    // the array frees this new[] buffer.
    auto* storage = new float[static_cast<std::size_t>(bucket * row)]();
    array = std::make_shared<MLMultiArray>(storage, shape, f32, std::vector<std::int64_t>{bucket * row, row, 1},
                                           [](void* bytes) { delete[] static_cast<float*>(bytes); });
  } else {
    array = MLMultiArray::make(shape, rowType(layout));
  }
  for (std::int64_t i = 0; i < bucket; ++i) {
    // The flat index i * 512 + d is taken as logical element [0, i, d], which the padded case
    // relies on to fill row i despite the wider stride.
    for (std::int64_t d = 0; d < 512; ++d) array->setValue(i * 512 + d, static_cast<double>(i + 1));
  }
  return array;
}

}  // namespace

void writeParaformerModels(const fs::path& folder, quenvox::ParaformerPrecision precision,
                           const ParaformerDoubleOptions& options) {
  const auto probe = options.probe;
  // An output that is not declared is missing from the bundle's description as well as from each
  // answer.
  const auto declared = [&](const std::string& name) { return !options.omittedOutputs.contains(name); };
  const auto outputsOf = [&](MLFeatureDescription description) {
    return declared(description.name) ? std::vector<MLFeatureDescription>{description} : std::vector<MLFeatureDescription>{};
  };

  testsupport::writeBundle(
      folder, "ParaformerPreprocessor.mlmodelc", {arrayFeature("waveform", {1, -1})},
      outputsOf(arrayFeature("features", {1, -1, 560})), [probe, options](const FunctionModelCall& call) {
        const auto waveform = call.input("waveform");
        float largest = 0;
        // Records the largest input sample, so a test can see how the manager scaled the waveform.
        for (std::int64_t i = 0; i < waveform->count(); ++i) largest = std::max(largest, static_cast<float>(waveform->value(i)));
        probe->update([&](ParaformerCalls& calls) { calls.largestWaveform = largest; });
        std::map<std::string, MLFeatureValue> outputs;
        if (options.omittedOutputs.contains("features")) return outputs;
        // Without a scripted count, frames follow the sample count at 960 samples per frame, e.g.
        // 96000 samples give 100 frames.
        const std::int64_t frames = options.frames.value_or(waveform->count() / 960);
        auto features = MLMultiArray::make({1, frames, 560}, f32);
        auto* values = static_cast<float*>(features->dataPointer());
        // Frame t is filled with t + 1, never zero, so the encoder double can tell filled rows
        // from zero padding.
        for (std::int64_t t = 0; t < frames; ++t) std::fill_n(values + t * 560, 560, static_cast<float>(t + 1));
        outputs.emplace("features", MLFeatureValue(features));
        return outputs;
      });

  // The padded layout is declared as float32, since its element type is the same.
  const auto rowsType = rowType(options.rowLayout == RowLayout::padded ? RowLayout::float32 : options.rowLayout);
  testsupport::writeBundle(
      folder, testsupport::compiledBundleName(quenvox::ParaformerConfig::encoderName(precision)),
      {arrayFeature("speech", {1, -1, 560}), arrayFeature("speech_lengths", {1}, i32)},
      outputsOf(arrayFeature("enc_out", {1, -1, 512}, rowsType)), [probe, options](const FunctionModelCall& call) {
        const auto speech = call.input("speech");
        const std::int64_t bucket = speech->shape()[1];
        std::int64_t filled = 0;
        for (std::int64_t t = 0; t < bucket; ++t) {
          // A row counts as filled when its first or last value is nonzero. filled ends one past
          // the last such row, e.g. 100 for 100 features in a 128 bucket.
          if (speech->value(t * 560) != 0.0 || speech->value(t * 560 + 559) != 0.0) filled = t + 1;
        }
        probe->update([&](ParaformerCalls& calls) {
          calls.speechLength = static_cast<std::int64_t>(call.input("speech_lengths")->value(0));
          calls.bucket = bucket;
          calls.filledSpeechRows = filled;
        });
        std::map<std::string, MLFeatureValue> outputs;
        if (!options.omittedOutputs.contains("enc_out")) {
          outputs.emplace("enc_out", MLFeatureValue(encoderRows(bucket, options.rowLayout)));
        }
        return outputs;
      });

  testsupport::writeBundle(folder, "ParaformerCifAlphas.mlmodelc", {arrayFeature("enc_out", {1, -1, 512}, rowsType)},
                           outputsOf(arrayFeature("alphas", {1, -1})), [options](const FunctionModelCall& call) {
                             // The bucket comes from the incoming enc_out, so the alphas match its
                             // row count.
                             const std::int64_t bucket = call.input("enc_out")->shape()[1];
                             std::map<std::string, MLFeatureValue> outputs;
                             if (options.omittedOutputs.contains("alphas")) return outputs;
                             auto alphas = MLMultiArray::make({1, bucket}, f32);
                             // Weights past the script stay zero, and weights past the bucket are
                             // dropped.
                             for (std::size_t i = 0; i < options.alphas.size() && static_cast<std::int64_t>(i) < bucket; ++i) {
                               alphas->setValue(static_cast<std::int64_t>(i), options.alphas[i]);
                             }
                             outputs.emplace("alphas", MLFeatureValue(alphas));
                             return outputs;
                           });

  testsupport::writeBundle(
      folder, testsupport::compiledBundleName(quenvox::ParaformerConfig::decoderName(precision)),
      {arrayFeature("enc", {1, 512, 512}), arrayFeature("elen", {1}, i32), arrayFeature("ac", {1, 128, 512}),
       arrayFeature("tn", {1}, i32)},
      outputsOf(arrayFeature("logits", {1, 128, paraformerVocabularySize})), [probe, options](const FunctionModelCall& call) {
        const auto ac = call.input("ac");
        std::vector<float> firstValues;
        // Only the first value of each of the 128 ac rows is kept, which is enough to check the
        // weight CIF gave each embedding.
        for (std::int64_t k = 0; k < 128; ++k) firstValues.push_back(static_cast<float>(ac->value(k * 512)));
        probe->update([&](ParaformerCalls& calls) {
          ++calls.decoderRuns;
          calls.elen = static_cast<std::int64_t>(call.input("elen")->value(0));
          calls.tn = static_cast<std::int64_t>(call.input("tn")->value(0));
          calls.acFirstValues = firstValues;
        });
        std::map<std::string, MLFeatureValue> outputs;
        if (options.omittedOutputs.contains("logits")) return outputs;
        auto logits = MLMultiArray::make({1, 128, paraformerVocabularySize}, f32);
        // Slot k gets 1.0 at its scripted id and zeros elsewhere. Slots past the script stay all
        // zero.
        for (std::size_t k = 0; k < options.ids.size() && k < 128; ++k) {
          logits->setValue(static_cast<std::int64_t>(k) * paraformerVocabularySize + options.ids[k], 1.0);
        }
        outputs.emplace("logits", MLFeatureValue(logits));
        return outputs;
      });
}

void writeParaformerVocabulary(const fs::path& folder, const std::vector<std::string>& pieces) {
  // The three markers take ids 0 to 2, so the pieces start at id 3.
  nlohmann::json array = nlohmann::json::array({"<blank>", "<s>", "</s>"});
  for (const auto& piece : pieces) array.push_back(piece);
  testsupport::writeFile(folder / "vocab.json", array.dump());
}

}  // namespace paraformertest
