/*
 * Checks the half-precision conversion and the MLMultiArray element container through results the
 * tests can observe. For half precision it checks exact bit patterns for float-to-half rounding
 * and a round trip over every 16-bit pattern. For arrays it checks strides, byte counts,
 * alignment, linear indexing through padded and reversed layouts, per-type number conversion,
 * cross-layout copies and run-by-run visiting. Arrays come either from MLMultiArray::make, which
 * allocates zero-filled storage, or from a constructor that wraps caller memory with explicit
 * strides and an optional release callback.
 */
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/ExpectError.hpp"

namespace {

using platform::MLModelError;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// One row of the encoding table: a float input and the exact 16-bit pattern fromFloat must return
// for it.
struct HalfCase {
  float value;
  std::uint16_t bits;
};

TEST(Float16, EncodesWithRoundToNearestEven) {
  const HalfCase cases[] = {
      {0.0f, 0x0000},          {-0.0f, 0x8000},          {1.0f, 0x3C00},         {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},      {65520.0f, 0x7C00},       // ties past the largest half overflow
      {1e6f, 0x7C00},          {5.9604645e-8f, 0x0001},  // smallest subnormal
      {2.9802322e-8f, 0x0000}, // exactly half the smallest subnormal: ties to even (zero)
      {1.0009766f, 0x3C01},    {1.00048828125f, 0x3C00},  // 1 + 2^-11 ties down to even
      {1.00146484375f, 0x3C02},                           // 1 + 3 x 2^-11 ties up to even
      {std::numeric_limits<float>::infinity(), 0x7C00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Float16::fromFloat(c.value), c.bits) << c.value;
  }
  // NaN has no single expected pattern, so only its class is checked: all exponent bits set and a
  // non-zero mantissa, which is what separates it from infinity 0x7C00.
  const std::uint16_t nan = platform::Float16::fromFloat(std::nanf(""));
  EXPECT_EQ(nan & 0x7C00, 0x7C00);
  EXPECT_NE(nan & 0x03FF, 0);
}

TEST(Float16, DecodesEveryFiniteHalfExactly) {
  // The counter is 32 bits wide because a uint16_t counter would wrap to 0 and never reach
  // 0x10000.
  for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const float value = platform::Float16::toFloat(half);
    // NaN patterns only need to decode to some NaN, since their payloads need not survive. Every
    // other pattern, including zeros, subnormals and infinities, must encode back to the same
    // bits, which shows toFloat is exact.
    if ((half & 0x7C00) == 0x7C00 && (half & 0x3FF)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      // ASSERT ends the loop at the first mismatch instead of reporting thousands.
      ASSERT_EQ(platform::Float16::fromFloat(value), half) << bits;
    }
  }
}

TEST(MLMultiArray, AllocatesZeroFilledRowMajorArrays) {
  auto array = MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::float32);
  // Row-major strides for {2, 3, 4} are 1 on the last axis, then 4, then 3 x 4 = 12. 24 float32
  // elements take 24 x 4 = 96 bytes.
  EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{12, 4, 1}));
  EXPECT_EQ(array->count(), 24);
  EXPECT_EQ(array->storageByteCount(), 96u);
  EXPECT_TRUE(array->isContiguous());
  // The allocation is expected to start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
  for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->value(i), 0.0);
}

TEST(MLMultiArray, RefusesInvalidShapesAndLayouts) {
  float memory[16] = {};
  // refuses is true only when the call throws MLModelError with code invalidArray.
  const auto refuses = [](auto make) {
    return testsupport::expectError<MLModelError>(make, &MLModelError::code) == MLModelError::Code::invalidArray;
  };
  EXPECT_TRUE(refuses([] { MLMultiArray({}, MLMultiArrayDataType::float32); }));
  EXPECT_TRUE(refuses([] { MLMultiArray({2, -1}, MLMultiArrayDataType::float32); }));
  // 2^40 x 2^40 = 2^80 elements cannot be counted in 64 bits.
  EXPECT_TRUE(refuses([] { MLMultiArray({1LL << 40, 1LL << 40}, MLMultiArrayDataType::float32); }));
  // A stride list with one entry for a rank-2 shape.
  EXPECT_TRUE(refuses([&] { MLMultiArray(memory, {4, 4}, MLMultiArrayDataType::float32, {4}, nullptr); }));
  // Index 3 on this axis reaches 3 x -(2^62), which overflows int64.
  EXPECT_TRUE(refuses([&] { MLMultiArray(memory, {4, 4}, MLMultiArrayDataType::float32, {-(1LL << 62), 1}, nullptr); }));
  EXPECT_TRUE(refuses([] { MLMultiArray(nullptr, {4}, MLMultiArrayDataType::float32, {1}, nullptr); }));
}

TEST(MLMultiArray, WrapsCallerMemoryAndReleasesItOnce) {
  int released = 0;
  {
    // A 2 x 3 view with rows 16 elements apart, as padded layouts have.
    static float memory[32] = {};
    for (int i = 0; i < 32; ++i) memory[i] = static_cast<float>(i);
    // The release callback must get the wrapped pointer back and run exactly once, when array
    // leaves the inner scope.
    MLMultiArray array(memory, {2, 3}, MLMultiArrayDataType::float32, {16, 1}, [&](void* bytes) {
      EXPECT_EQ(bytes, memory);
      ++released;
    });
    EXPECT_FALSE(array.isContiguous());
    // The storage count is 2 rows x a row stride of 16 = 32, padding included.
    EXPECT_EQ(array.storageElementCount(), 32);
    EXPECT_EQ(array.value(0), 0.0);
    EXPECT_EQ(array.value(2), 2.0);
    EXPECT_EQ(array.value(3), 16.0);  // second row
    // Linear index 5 is row 1, column 2: offset 16 + 2 = 18.
    EXPECT_EQ(array.value(5), 18.0);
    // Linear indices outside 0..5 throw.
    EXPECT_THROW(array.value(6), MLModelError);
    EXPECT_THROW(array.value(-1), MLModelError);
  }
  EXPECT_EQ(released, 1);
}

TEST(MLMultiArray, AReversedAxisStartsItsElementsPastTheDataPointer) {
  // Three frames of two values stored last frame first: frame t at memory offset (2 - t) x 2.
  float memory[6] = {20, 21, 10, 11, 0, 1};
  // With stride -2, element (0, t, j) sits at origin + t x (-2) + j. The origin must be 4 so that
  // t = 2 lands on offset 0.
  MLMultiArray frames(memory, {1, 3, 2}, MLMultiArrayDataType::float32, {6, -2, 1}, nullptr);
  EXPECT_EQ(frames.originOffset(), 4);
  EXPECT_EQ(frames.storageElementCount(), 6);
  EXPECT_FALSE(frames.isContiguous());
  const double expected[] = {0, 1, 10, 11, 20, 21};
  for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(frames.value(i), expected[i]) << i;

  auto copy = MLMultiArray::make({1, 3, 2}, MLMultiArrayDataType::float32);
  // The copy follows logical order, so the contiguous array reads 0, 1, 10, 11, 20, 21.
  MLMultiArray::copyElements(frames, *copy);
  for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<const float*>(copy->dataPointer())[i], expected[i]);
  // Copying back through the reversed view restores the stored order, so memory[0] is again 20.
  MLMultiArray::copyElements(*copy, frames);
  EXPECT_EQ(memory[0], 20);

  std::vector<std::int64_t> offsets;
  // Runs follow the logical index rather than memory order, so the reversed frames start at
  // offsets 4, 2 and then 0.
  frames.forEachRun(0, 6, [&](std::int64_t offset, std::int64_t, std::int64_t) { offsets.push_back(offset); });
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{4, 2, 0}));
}

TEST(MLMultiArray, ConvertsNumbersPerElementType) {
  auto ints = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
  // int32 stores truncate toward zero (2.9 gives 2, -2.9 gives -2), clamp out-of-range values
  // (1e12 gives INT32_MAX) and turn NaN into 0.
  ints->setValue(0, 2.9);
  ints->setValue(1, -2.9);
  ints->setValue(2, 1e12);
  ints->setValue(3, std::nan(""));
  EXPECT_EQ(ints->value(0), 2);
  EXPECT_EQ(ints->value(1), -2);
  EXPECT_EQ(ints->value(2), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ints->value(3), 0);

  auto halves = MLMultiArray::make({2}, MLMultiArrayDataType::float16);
  // 0.1 is inexact in half precision. The stored bits must equal fromFloat(0.1f), and the value
  // read back is only within 1e-4.
  halves->setValue(0, 0.1);
  EXPECT_NEAR(halves->value(0), 0.1, 1e-4);
  EXPECT_EQ(static_cast<const std::uint16_t*>(halves->dataPointer())[0], platform::Float16::fromFloat(0.1f));
}

TEST(MLMultiArray, CopiesElementsAcrossLayoutsAndTypes) {
  float padded[2 * 16] = {};
  // A row stride of 16 leaves columns 3..15 of each row unused, so copies must go element by
  // element through the strides.
  MLMultiArray source(padded, {2, 3}, MLMultiArrayDataType::float32, {16, 1}, nullptr);
  for (int i = 0; i < 6; ++i) source.setValue(i, i + 0.5);
  auto doubles = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float64);
  MLMultiArray::copyElements(source, *doubles);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<const double*>(doubles->dataPointer())[i], i + 0.5);

  auto contiguous = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
  MLMultiArray::copyElements(source, *contiguous);
  EXPECT_EQ(static_cast<const float*>(contiguous->dataPointer())[3], 3.5f);

  auto other = MLMultiArray::make({3, 2}, MLMultiArrayDataType::float32);
  // {3, 2} holds the same 6 elements but has a different shape, and the copy throws.
  EXPECT_THROW(MLMultiArray::copyElements(source, *other), MLModelError);
}

TEST(MLMultiArray, VisitsLinearRangesRowByRow) {
  auto array = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> runs;
  // forEachRun(2, 11) covers linear indices 2..10. Each call gives storage offset, first index and
  // length of one stretch within a row of 4: 2..3, 4..7 and 8..10.
  array->forEachRun(2, 11, [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
    runs.emplace_back(offset, first, length);
  });
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> expected = {{2, 2, 2}, {4, 4, 4}, {8, 8, 3}};
  EXPECT_EQ(runs, expected);
  // End 13 is past the 12 elements.
  EXPECT_THROW(array->forEachRun(0, 13, [](auto, auto, auto) {}), MLModelError);
}

TEST(MLMultiArrayDataType, CodesCarryTheElementBitsAndKind) {
  // Exact raw codes are pinned, so any change to the enumeration values fails here.
  EXPECT_EQ(platform::rawValue(MLMultiArrayDataType::float16), 65552);
  EXPECT_EQ(platform::rawValue(MLMultiArrayDataType::float32), 65568);
  EXPECT_EQ(platform::rawValue(MLMultiArrayDataType::float64), 65600);
  EXPECT_EQ(platform::rawValue(MLMultiArrayDataType::int32), 131104);
}

}  // namespace
