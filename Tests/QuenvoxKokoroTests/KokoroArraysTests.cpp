// Stage arrays: layout of new arrays, fills, precision conversions and reading back.

#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovArrays.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace A = ZoruviVovArrays;

// For each of the four element types, shape {1,5,7} gets row-major strides {35,7,1}.
TEST(KokoroArraysTest, NewArraysAreAlignedZeroedRowMajorWithSlack) {
  for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32,
                          MLMultiArrayDataType::float64}) {
    const auto array = A::makeArray({1, 5, 7}, type);
    EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{35, 7, 1}));
    EXPECT_EQ(array->dataType(), type);
    // The data pointer must lie on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    // The slack past the data is zeroed as well: reading it is defined and gives zeros.
    const auto* bytes = static_cast<const std::uint8_t*>(array->dataPointer());
    // The span is the 35 elements plus slackBytes; for float32 that is 140 bytes plus the slack,
    // and every byte must be zero.
    const std::size_t span = 35 * platform::elementSize(type) + A::slackBytes;
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < span; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(A::isContiguous(*array));
  }
  // An empty shape, a negative dimension, and 2^40 by 2^40 elements (2^80 in all) each raise
  // MLModelError.
  testsupport::expectError<platform::MLModelError>([] { A::makeArray({}, MLMultiArrayDataType::float32); });
  testsupport::expectError<platform::MLModelError>([] { A::makeArray({-1, 3}, MLMultiArrayDataType::float32); });
  testsupport::expectError<platform::MLModelError>(
      [] { A::makeArray({std::int64_t{1} << 40, std::int64_t{1} << 40}, MLMultiArrayDataType::float32); });
}

TEST(KokoroArraysTest, HostValuesFillInOrder) {
  const std::vector<std::int32_t> ids{0, 5, -3, 0};
  // Values come back as floats in fill order, whatever the stored type.
  EXPECT_EQ(A::readFloats(*A::int32Array({1, 4}, ids)), (std::vector<float>{0, 5, -3, 0}));
  EXPECT_EQ(A::readFloats(*A::float32Array({2, 2}, std::vector<float>{1.25f, -2, 3, 4})),
            (std::vector<float>{1.25f, -2, 3, 4}));
  EXPECT_EQ(A::readFloats(*A::float16Array({1, 2}, std::vector<float>{0.5f, 1.0f})), (std::vector<float>{0.5f, 1.0f}));
  // Half precision rounds: 1/3 comes back as its nearest half.
  EXPECT_EQ(A::readFloats(*A::float16Array({1}, std::vector<float>{1.0f / 3})).front(),
            platform::Float16::toFloat(platform::Float16::fromFloat(1.0f / 3)));
  // Two values for a {1,3} shape throw rather than leaving the last element zero.
  EXPECT_THROW(A::float32Array({1, 3}, std::vector<float>{1, 2}), std::invalid_argument);
}

TEST(KokoroArraysTest, ConversionsAgreeOnEveryPath) {
  const std::vector<float> values{0.5f, -1.25f, 3.0f, 1024.0f, -0.0625f, 7.5f};
  const auto half = A::float16Array({2, 3}, values);
  const auto single = A::float32Array({2, 3}, values);
  // A half array widened to float32 must read back the same as the half array itself.
  EXPECT_EQ(A::readFloats(*A::float32Array({2, 3}, *half)), A::readFloats(*half));   // 16 -> 32 in one block
  EXPECT_EQ(A::readFloats(*A::float16Array({3, 2}, *single)), values);              // 32 -> 16, new shape
  EXPECT_EQ(A::readFloats(*A::float16Array({6}, *half)), values);                   // same type, block copy
  EXPECT_EQ(A::readFloats(*A::float32Array({1, 6}, *A::int32Array({6}, std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}))),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));                                 // integers element by element

  // Transposed view (strides 1, 2 over a 3 x 2 block): not contiguous, read through linear
  // indices, and converted element by element.
  std::vector<float> memory{1, 2, 3, 4, 5, 6};
  // The six floats hold element (i,j) at offset i + 2j, so row 0 reads 1,3,5 and row 1 reads
  // 2,4,6.
  const MLMultiArray transposed(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2}, nullptr);
  EXPECT_FALSE(A::isContiguous(transposed));
  EXPECT_EQ(A::readFloats(transposed), (std::vector<float>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(A::readFloats(*A::float16Array({2, 3}, transposed)), (std::vector<float>{1, 3, 5, 2, 4, 6}));
  // A shape of 4 elements against the view's 6 is refused.
  EXPECT_THROW(A::float16Array({4}, transposed), std::invalid_argument);
}

// A dimension of size 1 is never stepped over, so its stride has no effect. {1,3} with inner
// stride 2 is not contiguous, and {2,3} with row stride 4 leaves a gap.
TEST(KokoroArraysTest, ContiguityIgnoresStridesOfSingleSizedDimensions) {
  std::vector<float> memory(64);
  const struct {
    std::vector<std::int64_t> shape, strides;
    bool contiguous;
  } cases[] = {
      {{1, 4}, {99, 1}, true},
      {{4, 1}, {1, 7}, true},
      {{2, 3}, {3, 1}, true},
      {{1, 3}, {3, 2}, false},
      {{2, 3}, {4, 1}, false},
  };
  for (const auto& c : cases) {
    const MLMultiArray array(memory.data(), c.shape, MLMultiArrayDataType::float32, c.strides, nullptr);
    EXPECT_EQ(A::isContiguous(array), c.contiguous) << c.strides[0] << "," << c.strides[1];
  }
  // With stride 2 the three elements come from memory[0], memory[2] and memory[4].
  const MLMultiArray strided(memory.data(), {1, 3}, MLMultiArrayDataType::float32, {3, 2}, nullptr);
  memory[0] = 1, memory[2] = 2, memory[4] = 3;
  EXPECT_EQ(A::readFloats(strided), (std::vector<float>{1, 2, 3}));
}

}  // namespace
