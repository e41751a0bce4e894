// The LS-EEND state, the reused input with its bound outputs, and reading the probabilities.

#include <gtest/gtest.h>

#include <cstring>

#include "LSEENDDoubles.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace lseendinferencetests {

using platform::MLMultiArray;
using quenvox::LSEENDError;
using quenvox::LSEENDInput;
using quenvox::LSEENDMetadata;
using quenvox::LSEENDModel;
using quenvox::LSEENDState;

// Every byte of an array's storage, padding included, is zero.
bool allZero(const MLMultiArray& array) {
  // The storage is read as raw bytes so that padding between rows is checked as well; reading
  // element by element with `value()` would skip it.
  const auto* bytes = static_cast<const unsigned char*>(array.dataPointer());
  return std::all_of(bytes, bytes + array.storageByteCount(), [](unsigned char b) { return b == 0; });
}

// Element 0, converted to float; the tests use it to watch the script double's scale output move
// from call to call.
float first(const MLMultiArray& array) { return static_cast<float>(array.value(0)); }

// Members are built in declaration order, so `folder` and `script` exist before `model`'s
// initializer uses `folder.path()` and `script`.
struct InferenceBench {
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<lseenddoubles::Script> script = std::make_shared<lseenddoubles::Script>();
  LSEENDMetadata metadata;
  LSEENDModel model;

  // The model is loaded on the CPU only, from a bundle written into the temporary folder, and its
  // predictions are driven by the shared script.
  explicit InferenceBench(LSEENDMetadata m = lseenddoubles::smallMetadata())
      : metadata(m), model(lseenddoubles::writeModel(folder.path(), "m.mlmodelc", m, script), platform::MLComputeUnits::cpuOnly) {}
};

// A fresh state is all zero, `copy()` gives separate storage with equal values, `reset()` zeroes
// every array, and `copy(target)` writes one state's values into another's existing arrays.
TEST(LSEENDState, ZerosCopiesAndResets) {
  const auto metadata = lseenddoubles::smallMetadata();
  const LSEENDState state(metadata);
  EXPECT_EQ(state.encRetKv->shape(), (std::vector<std::int64_t>{1, 1, 2, 4, 4}));
  EXPECT_EQ(state.cnnWindow->shape(), (std::vector<std::int64_t>{1, 8, 4}));
  EXPECT_EQ(state.decRetKv->shape(), (std::vector<std::int64_t>{1, 4, 2, 4, 4}));
  EXPECT_EQ(state.encRetKv->strides().back(), 1);
  EXPECT_EQ(state.encRetKv->strides()[3], 16);  // rows of 4 padded to 16
  // A newly built state must be all zero, padding included.
  for (const auto& array : state.arrays()) EXPECT_TRUE(allZero(*array));

  for (const auto& array : state.arrays()) {
    // Filling each array with 1, 2, 3, … makes a copy that is wrong at any index show up as a
    // mismatch.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i + 1));
  }
  const auto copy = state.copy();
  const auto original = state.arrays(), copied = copy.arrays();
  for (std::size_t a = 0; a < original.size(); ++a) {
    EXPECT_NE(original[a]->dataPointer(), copied[a]->dataPointer());
    for (std::int64_t i = 0; i < original[a]->count(); ++i) ASSERT_EQ(copied[a]->value(i), original[a]->value(i));
  }
  // The copy is changed and the original still reads 1, which shows the two share no storage.
  copy.encRetKv->setValue(0, -5);
  EXPECT_EQ(first(*state.encRetKv), 1.0f);
  state.reset();
  for (const auto& array : state.arrays()) EXPECT_TRUE(allZero(*array));
  copy.copy(state);
  EXPECT_EQ(first(*state.encRetKv), -5.0f);
}

TEST(LSEENDInput, NamesLoadsAndWarmUp) {
  const auto metadata = lseenddoubles::smallMetadata();
  LSEENDInput input(metadata);
  // Exactly these eight names are inputs; outputs such as `probs`, and unknown names, give no
  // feature value.
  EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                                         "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
  EXPECT_FALSE(input.featureValue("probs"));
  EXPECT_FALSE(input.featureValue("unknown"));
  // The feature values wrap the very arrays held by the input and its state, not copies, so
  // loading writes straight into what the model reads.
  EXPECT_EQ(input.featureValue("valid_mask")->multiArrayValue(), input.decoderMask());
  EXPECT_EQ(input.featureValue("dec_scale")->multiArrayValue(), input.state().decRetScale);
  // The output backing binds the model's `enc_kv_new` output to the state's own array, so a
  // prediction writes the next state in place.
  EXPECT_EQ(input.predictionOptions().outputBackings.at("enc_kv_new"), input.state().encRetKv);

  const std::vector<float> features(static_cast<std::size_t>(metadata.melFrames() * metadata.nMels), 0.5f);
  // Leading zero mask entries are counted as warm-up frames: {0, -0.0, 1, 1} gives 2, because -0.0
  // compares equal to zero.
  input.loadInputs(features, std::vector<float>{0, -0.0f, 1, 1});
  EXPECT_EQ(input.warmupFrames, 2);
  // An explicit third argument sets the warm-up count to that value instead of the 2 that counting
  // would give.
  input.loadInputs(features, std::vector<float>{0, 0, 1, 1}, 1);
  EXPECT_EQ(input.warmupFrames, 1);

  // The mask length must equal the chunk size, 4 here.
  const auto error = testsupport::expectError<LSEENDError>([&] { input.loadInputs(features, std::vector<float>{1, 1, 1}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LSEENDError::Kind::invalidInputSize);
  EXPECT_EQ(error->message(), "Input size mismatch: new=3 expected=4");
  const auto featureError = testsupport::expectError<LSEENDError>(
      [&] { input.loadInputs(std::span(features).first(10), std::vector<float>{1, 1, 1, 0}); });
  ASSERT_TRUE(featureError);
  EXPECT_EQ(featureError->message(), "Input size mismatch: new=10 expected=208");
  EXPECT_EQ(input.decoderMask()->value(3), 0.0);  // the mask was copied before the features failed
}

TEST(LSEENDModel, PredictsInPlaceAndDropsWarmUpFrames) {
  InferenceBench bench;
  LSEENDInput input(bench.metadata);
  const std::vector<float> features(208, 0.0f);
  // An all-ones mask means no warm-up frames, so all 4 output rows are returned.
  input.loadInputs(features, std::vector<float>{1, 1, 1, 1});
  const auto probabilities = bench.model.predict(input);
  ASSERT_EQ(probabilities.size(), 12u);  // 4 frames x 3 speakers, dense although rows are padded
  EXPECT_FLOAT_EQ(probabilities[0], 0.9f);   // frame 0: speaker 0
  EXPECT_FLOAT_EQ(probabilities[1], 0.1f);
  EXPECT_EQ(first(*input.state().encRetScale), 1.0f);  // the state advanced in place

  // All warm-up: the model still runs and the state advances.
  input.warmupFrames = 4;
  // With a warm-up equal to the chunk size, every row is dropped but the model still runs.
  EXPECT_TRUE(bench.model.predict(input).empty());
  EXPECT_EQ(first(*input.state().encRetScale), 2.0f);

  // Another state assigned: the next call writes into it, not into the first.
  const LSEENDState other(bench.metadata);
  // `previous` keeps the first state's arrays, which must stay at 2 after the prediction made on
  // `other`.
  const auto previous = input.state();
  input.setState(other);
  input.warmupFrames = 0;
  bench.model.predict(input);
  EXPECT_EQ(first(*other.encRetScale), 1.0f);
  EXPECT_EQ(first(*previous.encRetScale), 2.0f);
  // Three predictions were made, and the all-warm-up one counts.
  EXPECT_EQ(bench.script->calls, 3);
}

TEST(LSEENDModel, WarmUpRowsOfAWiderModel) {
  // chunk 10, 4 speakers, warm-up 3: 28 values, the first four being output row 3.
  auto metadata = lseenddoubles::smallMetadata();
  metadata.chunkSize = 10;
  metadata.maxSpeakers = 4;
  InferenceBench bench(metadata);
  bench.script->speaker = -1;
  LSEENDInput input(metadata);
  input.loadInputs(std::vector<float>(static_cast<std::size_t>(metadata.melFrames() * 16), 0.0f),
                   std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1});
  const auto probabilities = bench.model.predict(input);
  ASSERT_EQ(probabilities.size(), 28u);
  const auto& probs = *input.outputProbs();
  // The result is dense and starts at output row 3: entry s equals logical element 3 × 4 + s of
  // the bound output.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(probabilities[static_cast<std::size_t>(s)], static_cast<float>(probs.value(3 * 4 + s)));
  EXPECT_FLOAT_EQ(probabilities[0], 0.9f);  // frame 3 belongs to speaker (3 / 7) mod 4 = 0
}

}  // namespace lseendinferencetests
