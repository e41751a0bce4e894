/*
 * Checks argmaxPerFrame, which returns the best-scoring token id of each of the first `frames`
 * frames of a [B, T, V] float32 or float16 logits array. The logits helper builds contiguous
 * arrays from rows of scores. The stride tests wrap caller memory with explicit strides to show
 * that each frame's start comes from the array's frame stride. Wrong ranks, element types,
 * non-adjacent scores and out-of-range frame counts are refused with processingFailed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/LogitsArgmax.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Rows of scores as a [1, T, V] array of the given element type.
std::shared_ptr<MLMultiArray> logits(const std::vector<std::vector<float>>& rows, MLMultiArrayDataType type) {
  // rows must hold at least one row, and every row must be as long as the first.
  const auto frames = static_cast<std::int64_t>(rows.size());
  const auto vocabulary = static_cast<std::int64_t>(rows.front().size());
  auto array = MLMultiArray::make({1, frames, vocabulary}, type);
  for (std::int64_t t = 0; t < frames; ++t) {
    // The flat index t * V + v matches the contiguous layout that make creates.
    for (std::int64_t v = 0; v < vocabulary; ++v) array->setValue(t * vocabulary + v, rows[t][v]);
  }
  return array;
}

const std::vector<std::vector<float>> kRows = {
    {0.1f, -2.0f, 3.5f, 1.0f},  // 2
    {7.0f, 6.0f, -1.0f, 6.5f},  // 0
    {-3.0f, -2.5f, -4.0f, -1.0f},  // 3
};

TEST(LogitsArgmaxTest, PicksTheBestTokenOfEachFrameForBothFloatWidths) {
  struct Case {
    MLMultiArrayDataType type;
    std::int64_t frames;
    std::vector<std::int64_t> expected;
  };
  // Asking for fewer frames than the array holds reads only the leading rows. Asking for 0 frames
  // gives an empty result.
  const Case cases[] = {
      {MLMultiArrayDataType::float32, 3, {2, 0, 3}},
      {MLMultiArrayDataType::float16, 3, {2, 0, 3}},
      {MLMultiArrayDataType::float32, 2, {2, 0}},  // only the first rows are read
      {MLMultiArrayDataType::float16, 1, {2}},
      {MLMultiArrayDataType::float32, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits(kRows, c.type), c.frames), c.expected);
  }
}

TEST(LogitsArgmaxTest, ATieGoesToTheLowerIndex) {
  for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    // In {1, 4, 2, 4}, the 4 at index 1 wins over the 4 at index 3. A row of equal scores gives 0.
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits({{1, 4, 2, 4}, {5, 5, 5, 5}}, type), 2),
              (std::vector<std::int64_t>{1, 0}));
  }
}

TEST(LogitsArgmaxTest, FramesFollowTheFrameStrideOfTheArray) {
  // Rows 6 floats apart, of which 4 are scores: a padded layout over caller memory.
  std::vector<float> storage = {0, 9, 1, 2, -99, 99,  //
                                8, 1, 1, 1, 99, 99,   //
                                0, 0, 0, 5, 99, 99};
  // Strides {18, 6, 1} start frame t at element 6t. Only the first four values of each row are
  // scores, so the 99s in the padding would win if they were read. Reading correctly gives 1, 0
  // and 3.
  const MLMultiArray padded(storage.data(), {1, 3, 4}, MLMultiArrayDataType::float32, {18, 6, 1}, nullptr);
  EXPECT_EQ(LogitsArgmax::argmaxPerFrame(padded, 3), (std::vector<std::int64_t>{1, 0, 3}));

  auto half = MLMultiArray::make({1, 3, 6}, MLMultiArrayDataType::float16);
  for (std::size_t i = 0; i < storage.size(); ++i) half->setValue(static_cast<std::int64_t>(i), storage[i]);
  // The same padded view over a float16 copy of the storage. half must outlive the view, because
  // the view reads its memory.
  const MLMultiArray paddedHalf(half->dataPointer(), {1, 3, 4}, MLMultiArrayDataType::float16, {18, 6, 1}, nullptr);
  EXPECT_EQ(LogitsArgmax::argmaxPerFrame(paddedHalf, 3), (std::vector<std::int64_t>{1, 0, 3}));
}

TEST(LogitsArgmaxTest, RefusesWhatItCannotReadSafely) {
  const auto scores = logits(kRows, MLMultiArrayDataType::float32);
  auto asInts = MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::int32);
  auto flat = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
  std::vector<float> storage(12);
  // Strides {12, 1, 4} put a frame's consecutive scores four elements apart, so they are not
  // contiguous.
  const MLMultiArray interleaved(storage.data(), {1, 4, 3}, MLMultiArrayDataType::float32, {12, 1, 4}, nullptr);

  struct Case {
    const char* name;
    const MLMultiArray& array;
    std::int64_t frames;
    const char* message;
  };
  // A negative frame count gets the same message as one that is too large.
  const Case cases[] = {
      {"more frames than the logits hold", *scores, 4, "Logits hold 3 frames; 4 requested"},
      {"negative frames", *scores, -1, "Logits hold 3 frames; -1 requested"},
      {"two dimensions", *flat, 1, "Logits need [B, T, V]; got 2 dimensions"},
      {"integer scores", *asInts, 1, "Logits must be float32 or float16; got int32"},
      {"scores not adjacent", interleaved, 1, "Logits scores of one frame are not adjacent in memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = testsupport::expectError<ASRError>([&] { LogitsArgmax::argmaxPerFrame(c.array, c.frames); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error->message(), c.message);
  }
}

}  // namespace
}  // namespace quenvox
