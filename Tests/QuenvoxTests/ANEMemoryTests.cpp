/*
 * Exercises the ANE memory helpers. ANEMemoryUtils computes padded strides, allocates zeroed
 * arrays on 64-byte boundaries, makes bounds-checked views, copies between layouts and converts
 * float32 to float16. ANEMemoryOptimizer wraps allocation and views in a buffer pool keyed by
 * name, shape and type, and reports failures as DiarizerError instead of ANEMemoryError. resetData
 * and copyData fill and move logical elements. Most tests write an array through setValue or the
 * raw floats() pointer, then read logical values through value() or physical memory through
 * dataPointer(); comparing the two is how padding is told apart from data.
 */
#include "Quenvox/Shared/ANEMemoryUtils.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"
#include "Support/ExpectError.hpp"

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using quenvox::ANEMemoryOptimizer;
using quenvox::ANEMemoryUtils;
using quenvox::DiarizerError;
using MemoryErrorKind = ANEMemoryUtils::ANEMemoryError::Kind;
using Shape = std::vector<std::int64_t>;

// Runs call and yields the kind of the ANEMemoryError it throws, as an optional, so each check
// compares one enum value with EXPECT_EQ.
template <class F>
std::optional<MemoryErrorKind> memoryError(F call) {
  return testsupport::caughtError<ANEMemoryUtils::ANEMemoryError>(call, &ANEMemoryUtils::ANEMemoryError::kind);
}

// Same as memoryError, but for the DiarizerError that ANEMemoryOptimizer reports; its kinds differ
// from ANEMemoryUtils' own.
template <class F>
std::optional<DiarizerError::Kind> diarizerError(F call) {
  return testsupport::caughtError<DiarizerError>(call, &DiarizerError::kind);
}

// Reads an array's raw storage as floats and ignores its strides, so tests can reach padding slots
// that value() never touches; it only makes sense for float32 arrays.
float* floats(const MLMultiArray& array) { return static_cast<float*>(array.dataPointer()); }

TEST(ANEMemoryUtils, PadsTheInnermostDimensionToTiles) {
  // Only the innermost dimension is rounded up, in these cases to the next multiple of 16
  // elements: 20 becomes 32, so a [2, 3, 20] array gets strides 3×32 = 96, 32 and 1. A row that is
  // already 32 stays as it is, and a one-dimensional shape is not padded.
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({2, 3, 20}), (Shape{96, 32, 1}));
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({4, 32}), (Shape{32, 1}));
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({5}), (Shape{1}));
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({}), Shape{});
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
  // A negative dimension is rejected with invalidShape instead of yielding strides.
  EXPECT_EQ(memoryError([] { ANEMemoryUtils::calculateOptimalStrides({2, -1}); }), MemoryErrorKind::invalidShape);
}

TEST(ANEMemoryUtils, AllocatesAlignedZeroFilledArrays) {
  // Each case pairs a float32 shape with its padded strides and storage size, which is outermost
  // stride × outermost dimension × 4 bytes: [1, 17] gives 1×32×4 = 128, while the unpadded [5]
  // gives 5×4 = 20.
  const struct {
    Shape shape;
    Shape strides;
    std::size_t bytes;
  } cases[] = {{{1, 10}, {16, 1}, 64}, {{1, 17}, {32, 1}, 128}, {{2, 3, 20}, {96, 32, 1}, 768}, {{5}, {1}, 20}};
  for (const auto& c : cases) {
    const auto array = ANEMemoryUtils::createAlignedArray(c.shape, MLMultiArrayDataType::float32, true);
    EXPECT_EQ(array->strides(), c.strides);
    EXPECT_EQ(array->storageByteCount(), c.bytes);
    // The data pointer must sit on a 64-byte boundary whatever the shape.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    // Every allocated byte is zero, padding and the rounding up to 64 included.
    const std::size_t allocated = (c.bytes + 63) / 64 * 64;
    EXPECT_TRUE(std::all_of(bytes, bytes + allocated, [](unsigned char b) { return b == 0; }));
  }
  // 2^40 × 2^30 elements cannot be allocated, and the failure must surface as allocationFailed.
  EXPECT_EQ(memoryError([] { ANEMemoryUtils::createAlignedArray({1LL << 40, 1LL << 30}, MLMultiArrayDataType::float32, true); }),
            MemoryErrorKind::allocationFailed);
}

TEST(ANEMemoryUtils, ViewsStayInsideTheirSource) {
  // [4, 16] needs no padding, so logical and memory indices agree and iota stores each element's
  // own index as its value.
  auto source = ANEMemoryUtils::createAlignedArray({4, 16}, MLMultiArrayDataType::float32, true);
  std::iota(floats(*source), floats(*source) + 64, 0.0f);
  // Offset 32 plus 2×16 elements ends at element 64, one past the last element of the source, and
  // that is still accepted.
  const auto view = ANEMemoryUtils::createZeroCopyView(source, 32, {2, 16});  // exactly to the end
  EXPECT_EQ(view->dataPointer(), floats(*source) + 32);
  EXPECT_EQ(view->value(0), 32.0);
  // One element further, 33 + 32 = 65 overruns the 64 elements, and a negative offset is refused
  // in the same way.
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::createZeroCopyView(source, 33, {2, 16}); }), MemoryErrorKind::invalidShape);
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::createZeroCopyView(source, -1, {1, 16}); }), MemoryErrorKind::invalidShape);
  // Explicit strides that walk past the end are caught too, not only the outermost span.
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::createZeroCopyView(source, 0, {2, 4}, Shape{1, 30}); }),
            MemoryErrorKind::invalidShape);

  // A view keeps its source's memory alive.
  std::weak_ptr<MLMultiArray> weakSource = source;
  // Dropping the test's own reference leaves the view as the only owner; the weak pointer staying
  // alive shows that the view holds a shared reference to its source.
  source.reset();
  EXPECT_FALSE(weakSource.expired());
  // Logical element 16 of the view is source element 32 + 16 = 48, and it is still readable after
  // the reset.
  EXPECT_EQ(view->value(16), 48.0);
}

TEST(ANEMemoryUtils, CopiesThroughBothLayouts) {
  // [2, 17] pads rows to a stride of 32 while setValue writes by logical index, so the values
  // 0..33 land at memory 0..16 and 32..48.
  auto padded = ANEMemoryUtils::createAlignedArray({2, 17}, MLMultiArrayDataType::float32, true);
  for (int i = 0; i < 34; ++i) padded->setValue(i, i);
  auto plain = MLMultiArray::make({2, 17}, MLMultiArrayDataType::float32);
  // The copy must follow each side's strides; a flat copy of memory would carry the padding into
  // plain and shift the second row.
  ANEMemoryUtils::strideAwareCopy(*padded, *plain);
  for (int i = 0; i < 34; ++i) EXPECT_EQ(floats(*plain)[i], i);

  auto back = ANEMemoryUtils::createAlignedArray({2, 17}, MLMultiArrayDataType::float32, true);
  ANEMemoryUtils::strideAwareCopy(*plain, *back);
  EXPECT_EQ(floats(*back)[32], 17.0f);  // second row starts at the padded stride
  EXPECT_EQ(floats(*back)[17], 0.0f);   // padding stays zero

  auto ints = MLMultiArray::make({2, 17}, MLMultiArrayDataType::int32);
  // A mismatch of data type is rejected instead of converted.
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::strideAwareCopy(*plain, *ints); }), MemoryErrorKind::invalidShape);
  auto other = MLMultiArray::make({17, 2}, MLMultiArrayDataType::float32);
  // [17, 2] holds the same 34 elements in a different shape, and it is still refused.
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::strideAwareCopy(*plain, *other); }), MemoryErrorKind::invalidShape);
}

TEST(ANEMemoryUtils, ConvertsFloat32ToFloat16InPlaceOfEachElement) {
  // [3, 5] pads its rows to 16, so the 15 values occupy 32 float slots.
  auto source = ANEMemoryUtils::createAlignedArray({3, 5}, MLMultiArrayDataType::float32, true);
  for (int i = 0; i < 15; ++i) source->setValue(i, i * 0.5);
  const auto half = ANEMemoryUtils::convertToFloat16(*source);
  EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
  // The float16 result keeps the padded layout instead of packing the 15 values together.
  EXPECT_EQ(half->strides(), (Shape{16, 1}));
  // Multiples of 0.5 up to 7 are exact in float16, so exact equality holds.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(half->value(i), i * 0.5);
  // Memory element 16 starts the second row, which is logical element 5, holding 5 × 0.5 = 2.5.
  EXPECT_EQ(static_cast<const std::uint16_t*>(half->dataPointer())[16], platform::Float16::fromFloat(2.5f));
  // Converting an array that is already float16 is refused as unsupportedDataType.
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::convertToFloat16(*half); }), MemoryErrorKind::unsupportedDataType);
}

TEST(ANEMemoryUtils, AReversedAxisIsConvertedInOrderAndRefusedWhereARawCopyWouldMisread) {
  // Rows stored last row first.
  float memory[8] = {4, 5, 6, 7, 0, 1, 2, 3};
  // An outer stride of −4 describes rows in reverse; convertToFloat16 must follow the strides, so
  // its output reads 0..7 in logical order.
  auto reversed = std::make_shared<MLMultiArray>(memory, Shape{2, 4}, MLMultiArrayDataType::float32, Shape{-4, 1}, nullptr);
  const auto half = ANEMemoryUtils::convertToFloat16(*reversed);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(half->value(i), i);

  auto plain = MLMultiArray::make({2, 4}, MLMultiArrayDataType::float32);
  // strideAwareCopy and createZeroCopyView both refuse the negative stride with invalidShape
  // instead of working in storage order.
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::strideAwareCopy(*reversed, *plain); }), MemoryErrorKind::invalidShape);
  EXPECT_EQ(memoryError([&] { ANEMemoryUtils::createZeroCopyView(reversed, 0, {1, 4}); }), MemoryErrorKind::invalidShape);
}

TEST(ANEMemoryOptimizer, PoolsBuffersByKeyShapeAndType) {
  ANEMemoryOptimizer optimizer;
  // Buffers are keyed by name, shape and data type, and a repeated request returns the same
  // pointer.
  const auto first = optimizer.getPooledBuffer("mask", {1, 8}, MLMultiArrayDataType::float32);
  first->setValue(0, 7);
  const auto again = optimizer.getPooledBuffer("mask", {1, 8}, MLMultiArrayDataType::float32);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->value(0), 7);  // shared, not cleared
  // A new shape under the same name gives a separate buffer that starts zeroed.
  const auto reshaped = optimizer.getPooledBuffer("mask", {1, 9}, MLMultiArrayDataType::float32);
  EXPECT_NE(reshaped, first);
  EXPECT_EQ(reshaped->value(0), 0);
  // Changing only the data type also gives a different buffer.
  EXPECT_NE(optimizer.getPooledBuffer("mask", {1, 9}, MLMultiArrayDataType::float16), reshaped);
  // initializePooledBuffer replaces the pooled entry, so the next getPooledBuffer for that key
  // returns this new buffer instead of the one made just above.
  const auto fresh = optimizer.initializePooledBuffer("mask", {1, 9}, MLMultiArrayDataType::float16);
  EXPECT_EQ(optimizer.getPooledBuffer("mask", {1, 9}, MLMultiArrayDataType::float16), fresh);
  // After clearBufferPool, every key is allocated anew.
  optimizer.clearBufferPool();
  EXPECT_NE(optimizer.getPooledBuffer("mask", {1, 9}, MLMultiArrayDataType::float16), fresh);

  // The optimizer reports the utilities' allocation failure as
  // DiarizerError::memoryAllocationFailed.
  EXPECT_EQ(diarizerError([&] { optimizer.createAlignedArray({1LL << 40, 1LL << 30}, MLMultiArrayDataType::float32); }),
            DiarizerError::Kind::memoryAllocationFailed);
  // A negative dimension is also reported here as memoryAllocationFailed, not as a shape error.
  EXPECT_EQ(diarizerError([&] { optimizer.getPooledBuffer("huge", {-1}, MLMultiArrayDataType::float32); }),
            DiarizerError::Kind::memoryAllocationFailed);
  EXPECT_EQ(DiarizerError::memoryAllocationFailed().localizedDescription(), "Failed to allocate ANE-aligned memory.");
}

TEST(ANEMemoryOptimizer, OptimizedCopyFollowsTheDestinationStrides) {
  ANEMemoryOptimizer optimizer;
  const std::vector<float> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

  auto flat = MLMultiArray::make({16}, MLMultiArrayDataType::float32);
  std::fill(floats(*flat), floats(*flat) + 16, -1.0f);
  // The ten floats go to memory elements 4 to 13; with padding off, the slots before the offset
  // and after the data keep −1.
  optimizer.optimizedCopy(ten, *flat, 4, false);
  EXPECT_EQ(floats(*flat)[3], -1.0f);
  EXPECT_EQ(floats(*flat)[4], 1.0f);
  EXPECT_EQ(floats(*flat)[13], 10.0f);
  EXPECT_EQ(floats(*flat)[14], -1.0f);  // without padding the tail keeps its values
  // With padding on, the tail after the data is zeroed, as the check at element 15 shows.
  optimizer.optimizedCopy(ten, *flat, 4, true);
  EXPECT_EQ(floats(*flat)[15], 0.0f);

  // A padded [2, 6] array: logical element 6 lives at memory element 16, not 6.
  auto padded = optimizer.createAlignedArray({2, 6}, MLMultiArrayDataType::float32);
  // All 32 slots, two padded rows of 16, are set to −1 so that written and untouched memory can be
  // told apart.
  std::fill(floats(*padded), floats(*padded) + 32, -1.0f);
  // Offset 1 writes logical elements 1 to 10, padding zeroes logical element 11, and logical
  // element 0 keeps −1.
  optimizer.optimizedCopy(ten, *padded, 1, true);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(padded->value(i), i == 0 ? -1.0f : i <= 10 ? i : 0.0f) << i;
  EXPECT_EQ(floats(*padded)[6], -1.0f);  // padding untouched

  auto ints = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
  // An int32 destination does not receive the source value 1 at element 0; the test expects 0
  // there.
  optimizer.optimizedCopy(ten, *ints, 0, true);
  EXPECT_EQ(ints->value(0), 0);
  // An offset of 17 lies past the 16-element array and raises invalidArrayBounds.
  EXPECT_EQ(diarizerError([&] { optimizer.optimizedCopy(ten, *flat, 17, false); }), DiarizerError::Kind::invalidArrayBounds);
}

TEST(ANEMemoryOptimizer, ViewsReportBoundsAsDiarizerErrors) {
  ANEMemoryOptimizer optimizer;
  const auto source = optimizer.createAlignedArray({1, 64}, MLMultiArrayDataType::float32);
  // The optimizer takes the shape before the offset, the reverse of ANEMemoryUtils; 48 + 16 = 64
  // fits exactly.
  EXPECT_EQ(optimizer.createZeroCopyView(source, {1, 16}, 48)->dataPointer(), floats(*source) + 48);
  // 49 + 16 = 65 overruns and is reported as invalidArrayBounds, not as ANEMemoryError's
  // invalidShape.
  EXPECT_EQ(diarizerError([&] { optimizer.createZeroCopyView(source, {1, 16}, 49); }),
            DiarizerError::Kind::invalidArrayBounds);
  EXPECT_EQ(DiarizerError::invalidArrayBounds().localizedDescription(), "Array bounds exceeded for zero-copy view.");
}

TEST(MLMultiArrayExtensions, ResetFillsEveryLogicalElement) {
  // padded is set only for the float32 [2, 6] cases, whose rows have 10 unused slots each; [2, 16]
  // and the one-dimensional shapes have no padding.
  const struct {
    MLMultiArrayDataType type;
    Shape shape;
    bool padded;
    double value;
  } cases[] = {
      {MLMultiArrayDataType::float32, {2, 6}, true, 0},     {MLMultiArrayDataType::float32, {2, 6}, true, 1.5},
      {MLMultiArrayDataType::float32, {2, 16}, false, 0},   {MLMultiArrayDataType::float16, {2, 16}, false, 2.5},
      {MLMultiArrayDataType::int32, {8}, false, 3},         {MLMultiArrayDataType::float64, {8}, false, -4.25},
  };
  for (const auto& c : cases) {
    auto array = ANEMemoryUtils::createAlignedArray(c.shape, c.type, true);
    // Every logical element is first set to 9, so a reset that skipped any element would show.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 9);
    quenvox::resetData(*array, c.value);
    // ASSERT stops at the first wrong element instead of reporting every one.
    for (std::int64_t i = 0; i < array->count(); ++i) ASSERT_EQ(array->value(i), c.value);
    if (c.padded) {
      // Memory index 6 is padding in the first row, still 0 from the zeroed allocation, so a reset
      // to 1.5 must not have written it.
      EXPECT_EQ(floats(*array)[6], 0.0f) << "padding left alone";
    }
  }
}

TEST(MLMultiArrayExtensions, CopyDataMovesOrConvertsAndRefusesAShorterSource) {
  auto source = MLMultiArray::make({2, 4}, MLMultiArrayDataType::float32);
  for (int i = 0; i < 8; ++i) source->setValue(i, i);
  auto same = MLMultiArray::make({2, 4}, MLMultiArrayDataType::float32);
  // copyData takes the destination first and the source second.
  quenvox::copyData(*same, *source);
  EXPECT_EQ(same->value(7), 7);
  auto halves = ANEMemoryUtils::createAlignedArray({2, 4}, MLMultiArrayDataType::float16, true);
  // A float16 destination receives converted values; 5 is exact in float16.
  quenvox::copyData(*halves, *source);
  EXPECT_EQ(halves->value(5), 5);
  auto longer = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
  // A destination with more elements than the source is refused with invalidShape.
  EXPECT_EQ(memoryError([&] { quenvox::copyData(*longer, *source); }), MemoryErrorKind::invalidShape);
  // This only checks that prefetching a plain array does not throw.
  quenvox::prefetchToNeuralEngine(*source);
}

}  // namespace
