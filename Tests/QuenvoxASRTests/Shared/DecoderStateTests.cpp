/*
 * Checks the TDT decoder state, the hypothesis built around it, and the duration-bin mapping. A
 * TdtDecoderState holds per-layer hidden and cell arrays through shared pointers, so an ordinary
 * copy aliases them and deepCopy is what makes independent arrays. update replaces arrays with
 * matching ones from a model output. TdtHypothesis begins empty around a state, and mapDurationBin
 * turns a duration class into a frame count taken from a bins table.
 */
#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"
#include "Quenvox/ASR/Shared/TdtDurationMapping.hpp"
#include "Quenvox/ASR/Shared/TdtHypothesis.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Returns true for an empty array, because the loop never runs.
bool allEqual(const MLMultiArray& array, double value) {
  for (std::int64_t i = 0; i < array.count(); ++i) {
    if (array.value(i) != value) return false;
  }
  return true;
}

TEST(TdtDecoderStateTest, AFreshStateHasZeroedArraysPerLayerAndNothingElse) {
  for (const std::int64_t layers : {2, 1}) {
    const TdtDecoderState state(layers);
    for (const auto& array : {state.hiddenState, state.cellState}) {
      // The first dimension follows the layer count. The other two are fixed at 1 and 640.
      EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{layers, 1, 640}));
      EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
      EXPECT_TRUE(allEqual(*array, 0));
    }
    // The hidden and cell states are two separate arrays, not one array shared between them.
    EXPECT_NE(state.hiddenState, state.cellState);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
  }
  EXPECT_EQ(TdtDecoderState::make(1).hiddenState->shape()[0], 1);
}

TEST(TdtDecoderStateTest, ACopySharesTheArraysADeepCopyDoesNot) {
  TdtDecoderState state(2);
  state.hiddenState->setValue(5, 1.5);
  // In a [2, 1, 640] array, flat index 700 is element 60 of the second layer.
  state.cellState->setValue(700, -2);
  state.lastToken = 42;
  state.timeJump = -3;
  state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);

  // Copy construction shares the arrays instead of duplicating them.
  const TdtDecoderState shared = state;
  EXPECT_EQ(shared.hiddenState, state.hiddenState);

  const auto copy = TdtDecoderState::deepCopy(state);
  EXPECT_NE(copy.hiddenState, state.hiddenState);
  EXPECT_NE(copy.cellState, state.cellState);
  EXPECT_EQ(copy.hiddenState->value(5), 1.5);
  EXPECT_EQ(copy.cellState->value(700), -2);
  EXPECT_EQ(copy.hiddenState->shape(), state.hiddenState->shape());
  EXPECT_EQ(copy.lastToken, 42);
  EXPECT_EQ(copy.timeJump, -3);
  // deepCopy keeps lastToken and timeJump but does not carry predictorOutput over.
  EXPECT_FALSE(copy.predictorOutput);

  // Writes to the deep copy must leave the original's values unchanged.
  copy.hiddenState->setValue(5, 9);
  copy.cellState->setValue(0, 9);
  EXPECT_EQ(state.hiddenState->value(5), 1.5);
  EXPECT_EQ(state.cellState->value(0), 0);
}

TEST(TdtDecoderStateTest, UpdateTakesOnlyTheStateArraysTheOutputHas) {
  TdtDecoderState state(1);
  const auto oldCell = state.cellState;
  const auto newHidden = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
  state.lastToken = 7;
  // Only "h_out" maps onto a state array here. The "decoder" entry is ignored, and lastToken is
  // not touched by update.
  state.update(platform::MLDictionaryFeatureProvider(
      {{"h_out", MLFeatureValue(newHidden)}, {"decoder", MLFeatureValue(MLMultiArray::make({1}, MLMultiArrayDataType::float32))}}));
  EXPECT_EQ(state.hiddenState, newHidden);
  EXPECT_EQ(state.cellState, oldCell);
  EXPECT_EQ(state.lastToken, 7);

  // A scalar value under "c_out" is ignored, and the old cell array stays in place.
  state.update(platform::MLDictionaryFeatureProvider({{"c_out", MLFeatureValue::withInt64(3)}}));
  EXPECT_EQ(state.cellState, oldCell);  // not an array: nothing taken
}

TEST(TdtHypothesisTest, BegunForAStateItIsEmptyAndSharesTheState) {
  const TdtDecoderState state(2);
  const TdtHypothesis hypothesis(state);
  EXPECT_EQ(hypothesis.score, 0);
  EXPECT_TRUE(hypothesis.ySequence.empty() && hypothesis.timestamps.empty() && hypothesis.tokenDurations.empty() &&
              hypothesis.tokenConfidences.empty() && hypothesis.suppressedTokens.empty() &&
              hypothesis.suppressedTimestamps.empty());
  EXPECT_FALSE(hypothesis.lastToken);
  ASSERT_TRUE(hypothesis.decState);
  // The hypothesis refers to the same state, shown by the hidden array being the identical
  // pointer.
  EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
}

TEST(TdtDurationMappingTest, MapsAClassToItsFramesAndRefusesClassesOutsideTheBins) {
  const std::vector<std::int64_t> bins{0, 1, 2, 3, 4};
  // The result is the bin's value, not the index: index 0 of {7} gives 7.
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, {7}), 7);
  // An index past the end (5) and a negative index (-1) both throw processingFailed with the index
  // in the message.
  for (const std::int64_t index : {5, -1}) {
    const auto error = testsupport::expectError<ASRError>([&] { TdtDurationMapping::mapDurationBin(index, bins); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error->message(), "Duration bin index out of range: " + std::to_string(index));
  }
}

}  // namespace
}  // namespace quenvox
