// The Nemotron 3 model set over its doubles: inputs refilled per call, the split graph's
// projection, packing, attention bias and output mask, output backings and their one fall-back,
// and reading arrays of any layout.

#include <gtest/gtest.h>

#include "Nemotron3Doubles.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace nemotron3modelstests {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using quenvox::nemotron3::Nemotron3Config;
using quenvox::nemotron3::Nemotron3Error;
using quenvox::nemotron3::Nemotron3Models;
using quenvox::nemotron3::Nemotron3StreamingState;

// Members are initialised in declaration order, so folder, config and options exist before models
// is built from them by write(); reordering them would break this. options.record is shared with
// the doubles, so a test can read what the last call passed.
struct ModelsBench {
  testsupport::TemporaryDirectory folder;
  Nemotron3Config config;
  nemotron3doubles::ExportOptions options;
  Nemotron3Models models;

  explicit ModelsBench(Nemotron3Config configuration, nemotron3doubles::ExportOptions exportOptions = {})
      : config(std::move(configuration)), options(std::move(exportOptions)), models(write(folder, config, options)) {}

  // Writes the doubles for config into the folder, then loads them.
  static Nemotron3Models write(const testsupport::TemporaryDirectory& folder, const Nemotron3Config& config,
                               const nemotron3doubles::ExportOptions& options) {
    nemotron3doubles::writeExport(folder.path(), config, options);
    return Nemotron3Models::load(config, folder.path());
  }
};

// Values 0 to 9.99 in steps of 0.01, repeating every 1000.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 1000) * 0.01f;
  return values;
}

// The monolithic call must pass the mel chunk length and the cache and FIFO lengths unchanged, and
// return ceil(length / 8) encoder frames.
TEST(Nemotron3Models, MonolithicCallPassesLengthsAndReadsTheChunkWithinItsSize) {
  ModelsBench bench(nemotron3doubles::smallConfig(false));
  const auto& config = bench.config;
  Nemotron3StreamingState state(config);
  state.spkcacheLength = 3;
  state.fifoLength = 2;
  const std::size_t C = static_cast<std::size_t>(config.chunkMelFrames()) * 128;

  struct Row {
    int chunkLength, encoderFrames;
  };
  // 104 -> 13, 9 -> 2, 1 -> 1, 0 -> 0: the counts fit a division by 8 rounded up.
  for (const Row row : {Row{104, 13}, Row{9, 2}, Row{1, 1}, Row{0, 0}}) {
    const auto output = bench.models.run(ramp(C), row.chunkLength, state, config);
    EXPECT_EQ(output.chunkLength, row.encoderFrames) << row.chunkLength;
    EXPECT_EQ(bench.options.record->chunkLength, row.chunkLength);
  }
  EXPECT_EQ(bench.options.record->spkcacheLength, 3);
  EXPECT_EQ(bench.options.record->fifoLength, 2);

  // The double's embedding (e, d) is chunk value e x 1024 + 2d mod 1024: a short chunk leaves
  // zeros after its end, a long one is cut at the input's size.
  const auto shortChunk = bench.models.run(std::vector<float>(1500, 1.0f), 104, state, config);
  EXPECT_EQ(shortChunk.chunkEmbeddings[0 * 512 + 100], 1.0f);
  EXPECT_EQ(shortChunk.chunkEmbeddings[1 * 512 + 300], 0.0f);  // value 1024 + 600
  // 77 values more than the input size are cut off. Frame 12, dimension 511 reads input 12 x 1024
  // + 1022.
  auto longInput = ramp(C + 77);
  const auto longChunk = bench.models.run(longInput, 104, state, config);
  EXPECT_EQ(longChunk.chunkEmbeddings.size(), 13u * 512);
  EXPECT_EQ(longChunk.chunkEmbeddings[12 * 512 + 511], longInput[12 * 1024 + 1022]);
  // 8 values per packed row, and for the high-resolution output 8 sub-rows of 8 each per packed
  // row.
  EXPECT_EQ(longChunk.predictions.size(), static_cast<std::size_t>(config.packedFrames()) * 8);
  EXPECT_EQ(longChunk.highResPredictions.size(), static_cast<std::size_t>(config.packedFrames()) * 64);

  const auto offline = Nemotron3Config::offline();
  ModelsBench offlineBench(offline);
  // An empty input is padded: 3040 mel frames give 3040 / 8 = 380 encoder frames.
  EXPECT_EQ(offlineBench.models.run({}, 3040, Nemotron3StreamingState(offline), offline).chunkLength, 380);

  // runSplit is refused on a monolithic configuration with an invalid-state error.
  const auto error = testsupport::expectError<Nemotron3Error>([&] { bench.models.runSplit(ramp(C), 104, state, config); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

// The split call projects each encoder frame to 512 values and packs them after the cache and FIFO
// rows. It then builds a bias and a mask that cover only the valid rows.
TEST(Nemotron3Models, SplitCallProjectsPacksAndMasks) {
  const auto config = *Nemotron3Config::preset("fast32-split");
  ModelsBench bench(config);
  const int E = config.chunkEncFrames(), P = config.packedFrames();  // 36, 340
  ASSERT_EQ(P, 340);
  const auto chunk = ramp(static_cast<std::size_t>(config.chunkMelFrames()) * 128);

  // Empty cache and FIFO, 32 valid chunk rows: 32 zeros of bias then 308 of -30000.
  const auto output = bench.models.runSplit(chunk, 256, Nemotron3StreamingState(config), config);
  EXPECT_EQ(output.chunkLength, 32);
  ASSERT_EQ(output.chunkEmbeddings.size(), static_cast<std::size_t>(E) * 512);
  for (int e : {0, 17, 35}) {
    for (int d : {0, 200, 511}) {
      // Encoder frame e takes inputs e x 1024 to e x 1024 + 1023. The projection double sends
      // inputs d and 512 + d to output d with weight 0.5.
      const float expected = 0.5f * (chunk[static_cast<std::size_t>(e * 1024 + d)] + chunk[static_cast<std::size_t>(e * 1024 + 512 + d)]);
      EXPECT_NEAR(output.chunkEmbeddings[static_cast<std::size_t>(e * 512 + d)], expected, 1e-5f);
    }
  }
  {
    const auto& record = *bench.options.record;
    std::vector<float> bias(340, -30000.0f), mask(340, 0.0f);
    std::fill_n(bias.begin(), 32, 0.0f);
    std::fill_n(mask.begin(), 32, 1.0f);
    EXPECT_EQ(record.attnBias, bias);
    EXPECT_EQ(record.outputMask, mask);
    // With an empty cache and FIFO the chunk rows start the packed input, and row 32 onward stays
    // zero.
    EXPECT_EQ(record.packed[31 * 512 + 7], output.chunkEmbeddings[31 * 512 + 7]);
    EXPECT_EQ(record.packed[32 * 512 + 7], 0.0f);
  }
  // The monolithic call on a split-graph set: no embeddings, and the backings stay.
  const auto wrongCall = testsupport::expectError<Nemotron3Error>(
      [&] { bench.models.run(chunk, 256, Nemotron3StreamingState(config), config); });
  ASSERT_TRUE(wrongCall);
  EXPECT_EQ(wrongCall->localizedDescription(), "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
  EXPECT_TRUE(bench.models.usesOutputBackings());

  // Cache rows, then FIFO rows, then the chunk's valid rows; zeros after.
  Nemotron3StreamingState state(config);
  state.spkcacheLength = 2;
  state.fifoLength = 3;
  state.spkcache[0] = 11;
  state.spkcache[512] = 12;
  state.spkcache[2 * 512] = 99;  // past the valid rows: not packed
  for (int r = 0; r < 3; ++r) state.fifo[static_cast<std::size_t>(r) * 512] = static_cast<float>(21 + r);
  const auto packedOutput = bench.models.runSplit(chunk, 20, state, config);  // 3 valid chunk rows
  const auto& record = *bench.options.record;
  const std::vector<float> firsts{11, 12, 21, 22, 23, packedOutput.chunkEmbeddings[0], packedOutput.chunkEmbeddings[512],
                                  packedOutput.chunkEmbeddings[1024], 0};
  for (std::size_t r = 0; r < firsts.size(); ++r) EXPECT_EQ(record.packed[r * 512], firsts[r]) << r;
  EXPECT_EQ(std::count(record.outputMask.begin(), record.outputMask.end(), 1.0f), 8);
}

TEST(Nemotron3Models, RefusedBackingsAreDroppedForGoodAfterOneWarning) {
  testsupport::ScopedLogCapture log;
  // One extra prediction row makes the runtime refuse the prediction backing.
  ModelsBench bench(nemotron3doubles::smallConfig(false), {.extraPredRows = 1});
  ASSERT_TRUE(bench.models.usesOutputBackings());
  const Nemotron3StreamingState state(bench.config);
  const auto chunk = ramp(104 * 128);
  const auto first = bench.models.run(chunk, 104, state, bench.config);
  // The first refusal turns the backings off for the rest of this model set.
  EXPECT_FALSE(bench.models.usesOutputBackings());
  EXPECT_EQ(first.predictions.size(), static_cast<std::size_t>(bench.config.packedFrames() + 1) * 8);
  const auto second = bench.models.run(chunk, 104, state, bench.config);
  // The retry without backings gives the same P + 1 rows, and later calls neither retry nor warn
  // again.
  EXPECT_EQ(second.predictions, first.predictions);
  const auto warnings = log->messages("Nemotron3Models", quenvox::AppLogger::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Output backings rejected (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); retrying without them")) << warnings[0];

  // Declared float16 predictions come back widened, close to the float32 double's.
  ModelsBench half(nemotron3doubles::smallConfig(false), {.float16Preds = true});
  ModelsBench full(nemotron3doubles::smallConfig(false));
  const auto halfOut = half.models.run(chunk, 104, state, half.config);
  const auto fullOut = full.models.run(chunk, 104, state, full.config);
  EXPECT_TRUE(half.models.usesOutputBackings());
  ASSERT_EQ(halfOut.predictions.size(), fullOut.predictions.size());
  for (std::size_t i = 0; i < fullOut.predictions.size(); ++i) EXPECT_NEAR(halfOut.predictions[i], fullOut.predictions[i], 1e-3f);
}

// Each array is filled with i x 0.5 through setValue. floats must return count() values in logical
// order, whatever the padding or element type.
TEST(Nemotron3Models, FloatsReadsEveryLayout) {
  struct Row {
    const char* what;
    std::shared_ptr<MLMultiArray> array;
  };
  const auto fill = [](std::shared_ptr<MLMultiArray> array) {
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i) * 0.5);
    return array;
  };
  const Row rows[] = {
      {"dense", fill(MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32))},
      {"padded rows", fill(quenvox::ANEMemoryUtils::createAlignedArray({1, 3, 5}, MLMultiArrayDataType::float32, true))},
      {"padded float16", fill(quenvox::ANEMemoryUtils::createAlignedArray({1, 3, 5}, MLMultiArrayDataType::float16, true))},
      {"dense float16", fill(MLMultiArray::make({4, 2}, MLMultiArrayDataType::float16))},
      {"padded, two outer", fill(quenvox::ANEMemoryUtils::createAlignedArray({2, 3, 5}, MLMultiArrayDataType::float32, true))},
      {"int32", fill(MLMultiArray::make({3, 2}, MLMultiArrayDataType::int32))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto values = Nemotron3Models::floats(*row.array);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(row.array->count()));
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i], static_cast<float>(row.array->value(static_cast<std::int64_t>(i)))) << i;
      // For int32 only the match with value(i) is checked.
      if (row.array->dataType() != MLMultiArrayDataType::int32) {
        EXPECT_EQ(values[i], static_cast<float>(i) * 0.5f) << i;
      }
    }
  }
}

}  // namespace nemotron3modelstests
