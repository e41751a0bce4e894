// The embedding extractor: the waveform and mask inputs it builds, masks below the activity
// threshold, row 0 of the output, and outputs it refuses; and the audio checks beside it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Diarizer/Core/AudioValidation.hpp"
#include "Quenvox/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// What one model call received: row 0 of each input.
struct EmbeddingCall {
  // Row 1 of the waveform is kept to check audio longer than 160000 samples. Mask rows 1 and 2 are
  // only summed, since the tests expect them to stay zero.
  std::vector<float> waveformRow0, waveformRow1, maskRow0;
  float maskRows12Sum = 0;
};

// A model double under the embedding bundle's name. Its waveform input is 3 x 160000, its mask
// input 3 x any frames, and it has one output of a configurable shape and type. Every call appends
// a record to calls.
struct EmbeddingDouble {
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<std::vector<EmbeddingCall>> calls = std::make_shared<std::vector<EmbeddingCall>>();
  std::shared_ptr<platform::MLModel> model;

  // Output rows: row r, value i is 1000 x r + i + the call's number; `outputShape` and type
  // as given, `withEmbedding` false leaves the "embedding" output out.
  explicit EmbeddingDouble(std::vector<std::int64_t> outputShape = {3, 256},
                           MLMultiArrayDataType outputType = MLMultiArrayDataType::float32, bool withEmbedding = true) {
    // The closure holds its own copy of the shared pointer. The records therefore stay reachable
    // through calls wherever the loaded model keeps the closure.
    auto seen = calls;
    const std::string outputName = withEmbedding ? "embedding" : "other";
    const auto bundle = testsupport::writeBundle(
        folder.path(), "wespeaker_v2.mlmodelc",
        {testsupport::arrayFeature("waveform", {3, 160000}), testsupport::arrayFeature("mask", {3, -1})},
        {testsupport::arrayFeature(outputName, {-1, -1}, outputType)},
        [seen, outputShape, outputType, outputName](const platform::FunctionModelCall& call)
            -> std::map<std::string, platform::MLFeatureValue> {
          const auto waveform = call.input("waveform");
          const auto mask = call.input("mask");
          EmbeddingCall record;
          const auto* w = static_cast<const float*>(waveform->dataPointer());
          record.waveformRow0.assign(w, w + 160000);
          record.waveformRow1.assign(w + 160000, w + 320000);
          // Frames come from the mask's shape, so in the flat buffer rows 1 and 2 start at frames
          // and 2 x frames.
          const auto frames = mask->shape()[1];
          for (std::int64_t f = 0; f < frames; ++f) {
            record.maskRow0.push_back(static_cast<float>(mask->value(f)));
            record.maskRows12Sum += static_cast<float>(mask->value(frames + f) + mask->value(2 * frames + f));
          }
          seen->push_back(record);
          auto output = MLMultiArray::make(outputShape, outputType);
          for (std::int64_t i = 0; i < output->count(); ++i) {
            // Each value is 1000 x row + column + calls so far. The first call's row 0 is
            // therefore 1, 2, ..., 256, so index 0 reads 1 and index 255 reads 256.
            output->setValue(i, static_cast<double>(i / 256 * 1000 + i % 256 + static_cast<std::int64_t>(seen->size())));
          }
          return {{outputName, platform::MLFeatureValue(output)}};
        });
    model = platform::MLModel::load(bundle);
  }
};

// Yields 1, 2, ..., count. Distinct values make each copied sample traceable to its source index.
std::vector<float> embeddingRamp(std::size_t count) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), 1.0F);
  return values;
}

// No masks give no embeddings. A mask summing below the threshold yields 256 zeros without a model
// run. Here the sums of 9 give zeros, while the sum of exactly 10 runs the model once.
TEST(EmbeddingExtractor, EmptyMasksAndMasksBelowTheThresholdNeedNoModelRun) {
  EmbeddingDouble double_;
  EmbeddingExtractor extractor(double_.model);
  EXPECT_TRUE(extractor.getEmbeddings(std::vector<float>(16000), {}, 10).empty());
  const std::vector<float> nine(9, 1.0F);
  std::vector<float> ten(589, 0.0F);
  std::fill_n(ten.begin(), 10, 1.0F);
  auto nineOf589 = std::vector<float>(589, 0.0F);
  std::fill_n(nineOf589.begin(), 9, 1.0F);
  const auto embeddings = extractor.getEmbeddings(std::vector<float>(160000, 0.1F), {nineOf589, ten, nineOf589}, 10);
  ASSERT_EQ(embeddings.size(), 3U);
  EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0F));
  EXPECT_EQ(embeddings[2], std::vector<float>(256, 0.0F));
  ASSERT_EQ(double_.calls->size(), 1U);
  EXPECT_EQ(embeddings[1][0], 1.0F);  // row 0 of the output, first call
  EXPECT_EQ(embeddings[1][255], 256.0F);

  // An empty mask sums to 0: zeros whenever the threshold is above 0.
  EXPECT_EQ(extractor.getEmbeddings(std::vector<float>(100), {{}}, 0.5F)[0], std::vector<float>(256, 0.0F));
}

// Audio shorter than 160000 samples repeats to fill waveform row 0, and longer audio is cut there.
// The mask repeats with period U, the frames the audio covers. U is frames x samples / 160000
// rounded to nearest and capped at frames: 294.5 becomes 295, 184.06 becomes 184, and 625.8 is
// capped at 589.
TEST(EmbeddingExtractor, WaveformAndMaskRowsRepeatShortAudio) {
  struct Row {
    std::size_t samples;
    std::int64_t frames;
    std::int64_t covered;  // U
  };
  const std::vector<Row> rows{{160000, 589, 589}, {80000, 589, 295}, {50000, 589, 184}, {170000, 589, 589}};
  for (const auto& row : rows) {
    EmbeddingDouble double_;
    EmbeddingExtractor extractor(double_.model);
    const auto audio = embeddingRamp(row.samples);
    const auto mask = embeddingRamp(static_cast<std::size_t>(row.frames));
    // Two masks well above the threshold of 1 make two model calls. The second call's inputs are
    // the ones checked.
    extractor.getEmbeddings(audio, {mask, mask}, 1);
    ASSERT_EQ(double_.calls->size(), 2U) << row.samples;
    const auto& call = double_.calls->back();
    // Every 997th sample of row 0 must equal audio[i mod samples].
    for (std::size_t i = 0; i < 160000; i += 997) {
      EXPECT_EQ(call.waveformRow0[i], audio[i % row.samples]) << row.samples << " sample " << i;
    }
    EXPECT_EQ(call.waveformRow0.back(), audio[159999 % row.samples]) << row.samples;
    // Rows 1 and 2 stay zero unless the audio spills into them.
    EXPECT_EQ(call.waveformRow1[0], row.samples > 160000 ? audio[160000] : 0.0F) << row.samples;
    // Only mask row 0 carries the mask; mask rows 1 and 2 add nothing.
    EXPECT_EQ(call.maskRows12Sum, 0.0F);
    for (std::int64_t f = 0; f < row.frames; ++f) {
      EXPECT_EQ(call.maskRow0[static_cast<std::size_t>(f)], mask[static_cast<std::size_t>(f % row.covered)])
          << row.samples << " frame " << f;
    }
  }
}

// Without an "embedding" output, the extractor still returns one vector per mask, all 256 zeros,
// instead of failing.
TEST(EmbeddingExtractor, MissingOutputGivesZerosForThatMaskOnly) {
  EmbeddingDouble double_({3, 256}, MLMultiArrayDataType::float32, false);
  EmbeddingExtractor extractor(double_.model);
  const auto embeddings = extractor.getEmbeddings(std::vector<float>(1000, 0.5F), {std::vector<float>(20, 1.0F)}, 10);
  EXPECT_EQ(embeddings, std::vector<std::vector<float>>{std::vector<float>(256, 0.0F)});
}

// An output holding fewer than 256 values, or one of float16 type, raises processingFailed.
TEST(EmbeddingExtractor, RefusesOutputsItCannotReadAndMasksOfAnotherLength) {
  struct Row {
    const char* name;
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType type;
  };
  const std::vector<Row> rows{{"too short", {1, 255}, MLMultiArrayDataType::float32},
                              {"not float32", {3, 256}, MLMultiArrayDataType::float16}};
  for (const auto& row : rows) {
    EmbeddingDouble double_(row.shape, row.type);
    EmbeddingExtractor extractor(double_.model);
    EXPECT_EQ(testsupport::expectError<DiarizerError>(
                  [&] { extractor.getEmbeddings(std::vector<float>(1000), {std::vector<float>(20, 1.0F)}, 1); },
                  &DiarizerError::kind),
              DiarizerError::Kind::processingFailed)
        << row.name;
  }
  // A single row of 256 values is enough: the first call's value at index 255 reads 256. Masks of
  // different lengths in one call are still refused.
  EmbeddingDouble exact({1, 256});
  EmbeddingExtractor extractor(exact.model);
  EXPECT_EQ(extractor.getEmbeddings(std::vector<float>(1000), {std::vector<float>(20, 1.0F)}, 1)[0][255], 256.0F);
  EXPECT_EQ(testsupport::expectError<DiarizerError>(
                [&] {
                  extractor.getEmbeddings(std::vector<float>(1000),
                                          {std::vector<float>(20, 1.0F), std::vector<float>(21, 1.0F)}, 1);
                },
                &DiarizerError::kind),
            DiarizerError::Kind::processingFailed);
}

// Issues appear in the order: too short, no data, too quiet. Duration is samples / 16000. Empty
// input raises all three, 15999 samples falls below the one-second minimum, and both constant
// 0.005 and NaN samples count as too quiet.
TEST(AudioValidation, AudioIssuesInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<float> samples;
    float duration;
    std::vector<std::string> issues;
  };
  const std::vector<Row> rows{
      {"none", {}, 0, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
      {"one second", std::vector<float>(16000, 0.5F), 1.0F, {}},
      {"just short", std::vector<float>(15999, 0.5F), 15999.0F / 16000, {"Audio too short (minimum 1 second)"}},
      {"quiet", std::vector<float>(32000, 0.005F), 2.0F, {"Audio too quiet or silent"}},
      {"NaN", std::vector<float>(32000, nan), 2.0F, {"Audio too quiet or silent"}},
  };
  const AudioValidation validation;
  for (const auto& row : rows) {
    const auto result = validation.validateAudio(row.samples);
    EXPECT_FLOAT_EQ(result.durationSeconds, row.duration) << row.name;
    EXPECT_EQ(result.issues, row.issues) << row.name;
    EXPECT_EQ(result.isValid, row.issues.empty()) << row.name;
  }
  // A constant signal's RMS is its magnitude, 0.005 here. The quiet row shows that this falls
  // under the silence threshold.
  EXPECT_NEAR(validation.calculateRMSEnergy(std::vector<float>(32000, 0.005F)), 0.005F, 1e-6);
}

// An embedding is valid only when it is non-empty, finite and large enough. A lone 0.2 passes and
// a lone 0.1 fails, and any infinity or NaN fails regardless of the rest.
TEST(AudioValidation, Embeddings) {
  const auto with = [](float value, std::size_t at = 7) {
    std::vector<float> embedding(256, 0.0F);
    embedding[at] = value;
    return embedding;
  };
  const AudioValidation validation;
  EXPECT_FALSE(validation.validateEmbedding(std::vector<float>(256, 0.0F)));
  EXPECT_FALSE(validation.validateEmbedding(std::vector<float>{}));
  EXPECT_TRUE(validation.validateEmbedding(with(0.2F)));
  EXPECT_FALSE(validation.validateEmbedding(with(0.1F)));
  auto infinite = with(5.0F);
  infinite[100] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(validation.validateEmbedding(infinite));
  EXPECT_FALSE(validation.validateEmbedding(with(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace quenvox
