/*
 * Checks that ModelOutputReader turns raw MLMultiArray memory into floats: float16 bits are
 * widened by the binary16 rules, and float32, int32 and float64 elements are read through any
 * strides, even negative ones. Each test builds its array over a vector it owns, so the reader
 * only views memory that the test keeps alive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelOutputReader.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TEST(ModelOutputReaderTest, Float16ByTheBinary16Rules) {
  // bits, value; NaN checked apart.
  const std::pair<std::uint16_t, float> cases[] = {
      {0x0000, 0.0f},
      {0x8000, -0.0f},
      {0x0001, std::ldexp(1.0f, -24)},            // smallest subnormal
      {0x83FF, -std::ldexp(1023.0f, -24)},        // largest subnormal, negative
      {0x0400, std::ldexp(1.0f, -14)},            // smallest normal
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x7BFF, 65504.0f},
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  std::vector<std::uint16_t> storage;
  for (const auto& [bits, value] : cases) storage.push_back(bits);
  // Two NaN patterns follow the table at flat indices 10 and 11, the second with its sign bit set.
  // They are checked apart because NaN never compares equal, not even to itself.
  storage.push_back(0x7E00);
  storage.push_back(0xFE01);
  auto array = std::make_shared<MLMultiArray>(storage.data(), std::vector<std::int64_t>{static_cast<std::int64_t>(storage.size())},
                                              MLMultiArrayDataType::float16, std::vector<std::int64_t>{1}, nullptr);
  const ModelOutputReader reader(array);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const float read = reader.flat(static_cast<std::int64_t>(i));
    EXPECT_EQ(read, cases[i].second) << i;
    // EXPECT_EQ treats 0.0f and -0.0f as equal, so the sign bit is compared on its own to catch a
    // lost negative zero.
    EXPECT_EQ(std::signbit(read), std::signbit(cases[i].second)) << i;
  }
  EXPECT_TRUE(std::isnan(reader.flat(10)));
  EXPECT_TRUE(std::isnan(reader.flat(11)));
  EXPECT_TRUE(std::signbit(reader.flat(11)));
}

TEST(ModelOutputReaderTest, ReadsThroughStridesInEveryElementType) {
  // A [2, 3] view of a [3, 4] block, transposed and offset: element [i, j] is block[j][i + 1].
  std::vector<float> block(12);
  for (std::size_t k = 0; k < 12; ++k) block[k] = static_cast<float>(k);
  // Strides {1, 4} over block + 1 put element [i, j] at block[1 + i + 4j], so [1, 2] reads
  // block[10]. all() walks the logical shape in row-major order.
  auto view = std::make_shared<MLMultiArray>(block.data() + 1, std::vector<std::int64_t>{2, 3},
                                             MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 4}, nullptr);
  const ModelOutputReader reader(view);
  EXPECT_EQ(reader.at({0, 0}), 1.0f);
  EXPECT_EQ(reader.at({1, 2}), 10.0f);
  EXPECT_EQ(reader.all(), (std::vector<float>{1, 5, 9, 2, 6, 10}));
  // hasShapeAtLeast needs the same rank and each size at least the one asked for, so a larger axis
  // or an extra axis fails.
  EXPECT_TRUE(reader.hasShapeAtLeast({2, 3}));
  EXPECT_TRUE(reader.hasShapeAtLeast({1, 3}));
  EXPECT_FALSE(reader.hasShapeAtLeast({2, 4}));
  EXPECT_FALSE(reader.hasShapeAtLeast({2, 3, 1}));

  // A reversed axis: the memory starts at the last element.
  std::vector<std::int32_t> integers{7, -8, 9};
  auto reversed = std::make_shared<MLMultiArray>(integers.data(), std::vector<std::int64_t>{3},
                                                 MLMultiArrayDataType::int32, std::vector<std::int64_t>{-1}, nullptr);
  // With stride -1 the pointer still marks the lowest address: element 0 reads integers[2], and
  // the walk ends at integers[0].
  EXPECT_EQ(ModelOutputReader(reversed).all(), (std::vector<float>{9, -8, 7}));

  auto doubles = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
  doubles->setValue(1, 2.5);
  EXPECT_EQ(ModelOutputReader(doubles).at({1}), 2.5f);
}

}  // namespace
}  // namespace quenvox
