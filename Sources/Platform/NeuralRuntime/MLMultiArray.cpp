/*
 * Holds typed numeric arrays of any rank over memory that is either allocated zero-filled here or
 * supplied by a caller, and reads, writes and copies their elements by row-major linear index.
 * Both constructors run validateLayout, which derives the element count, the offset of element (0,
 * ..., 0) and the storage span from shape and strides. Every later access adds that origin to a
 * strided offset. readAt and writeAt convert each element type to and from double. copyElements
 * and forEachRun group elements into innermost rows so that whole rows can be handled at once.
 */
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace platform {
namespace {

// Largest element count an array may address (keeps every byte count within int64).
constexpr std::int64_t kMaxElements = std::int64_t{1} << 48;

// Every layout and index fault in this file goes through here, so they all carry the invalidArray
// code.
[[noreturn]] void fail(const std::string& message) {
  throw MLModelError(MLModelError::Code::invalidArray, message);
}

// Formats a shape or stride list for error texts: {2, 3} becomes "(2, 3)".
std::string describe(const std::vector<std::int64_t>& values) {
  std::string text = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + ")";
}

// Fails on a negative dimension, or once the running product overflows or passes kMaxElements. A
// zero dimension makes the result 0: (2, 0, 5) gives 0, while (4, 5) gives 20.
std::int64_t checkedProduct(const std::vector<std::int64_t>& shape) {
  std::int64_t product = 1;
  for (auto dimension : shape) {
    if (dimension < 0) fail("negative dimension in shape " + describe(shape));
    if (__builtin_mul_overflow(product, dimension, &product) || product > kMaxElements) {
      fail("shape " + describe(shape) + " has too many elements");
    }
  }
  return product;
}

// The offset counts elements, not bytes; float16 bits are widened through Float16. The trailing
// return only serves values outside the four listed types.
double readAt(const void* base, MLMultiArrayDataType type, std::int64_t offset) {
  switch (type) {
    case MLMultiArrayDataType::float16: return Float16::toFloat(static_cast<const std::uint16_t*>(base)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(base)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(base)[offset];
  }
  return 0;
}

// Truncates toward zero inside the int32 range and clamps outside it: 3e9 stores as 2147483647,
// -2.7 as -2, and NaN as 0.
std::int32_t saturatingInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// Narrows the double to the element type at an element offset. float16 and float32 round through
// float, and int32 goes through saturatingInt32.
void writeAt(void* base, MLMultiArrayDataType type, std::int64_t offset, double value) {
  switch (type) {
    case MLMultiArrayDataType::float16:
      static_cast<std::uint16_t*>(base)[offset] = Float16::fromFloat(static_cast<float>(value));
      return;
    case MLMultiArrayDataType::float32: static_cast<float*>(base)[offset] = static_cast<float>(value); return;
    case MLMultiArrayDataType::float64: static_cast<double*>(base)[offset] = value; return;
    case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(base)[offset] = saturatingInt32(value); return;
  }
}

}  // namespace

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType) {
  if (shape_.empty()) fail("an array needs at least one dimension");
  // Row-major strides are never negative, so origin_ comes out 0 and the span equals the count:
  // shape (2, 3) gives strides (3, 1) and 6 elements.
  strides_ = contiguousStrides(shape_);
  validateLayout();
  // 64-byte aligned like every other model array; at least one granule so the pointer is real.
  const std::size_t bytes = std::max<std::size_t>(64, (storageByteCount() + 63) / 64 * 64);
  data_ = std::aligned_alloc(64, bytes);
  if (!data_) fail("cannot allocate " + std::to_string(bytes) + " bytes for an array of shape " + describe(shape_));
  // The whole rounded block is zeroed, padding included, so a new array reads as all zeros.
  std::memset(data_, 0, bytes);
  // Pairs with aligned_alloc, so owned memory is released through deallocator_ in the same way as
  // wrapped memory.
  deallocator_ = [](void* memory) { std::free(memory); };
}

MLMultiArray::MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType), data_(data) {
  if (shape_.empty()) fail("an array needs at least one dimension");
  if (!data_) fail("an array needs memory to wrap");
  // validateLayout reads strides_[i] for every dimension of shape_, so the two lists must be the
  // same length before it runs.
  if (strides_.size() != shape_.size()) {
    fail("strides " + describe(strides_) + " do not match shape " + describe(shape_));
  }
  validateLayout();
  deallocator_ = std::move(deallocator);  // taken only once the array is valid
}

MLMultiArray::~MLMultiArray() {
  if (deallocator_) deallocator_(data_);
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
  return std::make_shared<MLMultiArray>(std::move(shape), dataType);
}

// Builds from the innermost dimension outward, each stride being the next one times the next
// dimension's size: (2, 3, 4) gives (12, 4, 1). A zero size counts as 1, so (2, 0, 4) gives (4, 4,
// 1).
std::vector<std::int64_t> MLMultiArray::contiguousStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * std::max<std::int64_t>(shape[i], 1);
  return strides;
}

// Derives count_, origin_ and storageElements_, and rejects layouts whose reach passes
// kMaxElements. For shape (2, 3) with strides (-3, 1), low becomes -3 and high 2, so origin_ is 3
// and the span is 6. With padded strides (4, 1), the span is max(8, 7) = 8.
void MLMultiArray::validateLayout() {
  count_ = checkedProduct(shape_);
  // `high` and `low` are the furthest element offsets from (0, ..., 0) in either direction.
  std::int64_t widest = 0, high = 0, low = 0;
  for (std::size_t i = 0; i < shape_.size(); ++i) {
    const std::int64_t stride = strides_[i];
    const auto tooFar = [&] { fail("strides " + describe(strides_) + " of shape " + describe(shape_) + " reach too far"); };
    // Bounding the stride first keeps its negation and its product with the dimension within
    // int64.
    if (stride < -kMaxElements || stride > kMaxElements) tooFar();
    const std::int64_t magnitude = stride < 0 ? -stride : stride;
    std::int64_t product, step;
    if (__builtin_mul_overflow(shape_[i], magnitude, &product) || product > kMaxElements) tooFar();
    step = std::max<std::int64_t>(shape_[i] - 1, 0) * magnitude;  // below product
    if (stride >= 0) {
      high += step;
    } else {
      low -= step;
    }
    // Checked on every axis, so the running sums cannot overflow across many dimensions.
    if (high - low >= kMaxElements) tooFar();
    widest = std::max(widest, product);
  }
  origin_ = -low;
  // An array with a zero dimension addresses no memory, so its span is 0 whatever the strides are.
  storageElements_ = count_ == 0 ? 0 : std::max(widest, high - low + 1);
}

bool MLMultiArray::isContiguous() const {
  // contiguousStrides(shape_), compared as it is built: asked on every decode step, so no copy.
  std::int64_t expected = 1;
  for (std::size_t i = shape_.size(); i-- > 0;) {
    if (strides_[i] != expected) return false;
    expected *= std::max<std::int64_t>(shape_[i], 1);
  }
  return true;
}

// Splits the index into coordinates, with the last dimension varying fastest. For shape (2, 3),
// strides (3, 1) and index 4, the coordinates are (1, 1) and the offset is 4. With strides (-3, 1)
// and origin 3, the same index lands at 3 + 1 - 3 = 1.
std::int64_t MLMultiArray::offsetOfLinearIndex(std::int64_t index) const {
  if (index < 0 || index >= count_) {
    fail("index " + std::to_string(index) + " is outside an array of " + std::to_string(count_) + " elements");
  }
  std::int64_t offset = origin_;
  for (std::size_t i = shape_.size(); i-- > 0;) {
    offset += (index % shape_[i]) * strides_[i];
    index /= shape_[i];
  }
  return offset;
}

double MLMultiArray::value(std::int64_t index) const { return readAt(data_, dataType_, offsetOfLinearIndex(index)); }

void MLMultiArray::setValue(std::int64_t index, double value) {
  writeAt(data_, dataType_, offsetOfLinearIndex(index), value);
}

// Cuts the range at every innermost-row boundary. With rows of 4, the range 2..<9 yields runs of
// 2, 4 and 1 elements starting at linear indices 2, 4 and 8. A zero-count array admits only 0..<0,
// so the loop never takes a modulo by zero.
void MLMultiArray::forEachRun(
    std::int64_t begin, std::int64_t end,
    const std::function<void(std::int64_t offset, std::int64_t first, std::int64_t length)>& visit) const {
  if (begin < 0 || end > count_ || begin > end) {
    fail("element range " + std::to_string(begin) + "..<" + std::to_string(end) + " is outside an array of " +
         std::to_string(count_) + " elements");
  }
  const std::int64_t rowLength = shape_.back();
  std::int64_t position = begin;
  while (position < end) {
    const std::int64_t column = position % rowLength;
    const std::int64_t length = std::min(rowLength - column, end - position);
    visit(offsetOfLinearIndex(position), position, length);
    position += length;
  }
}

// Uses one memmove when the element types match and both layouts are contiguous. Otherwise it
// walks rows with an odometer over the outer indices. A row is moved by memmove when it is dense
// in both arrays, and converted element by element otherwise.
void MLMultiArray::copyElements(const MLMultiArray& source, MLMultiArray& destination) {
  if (source.shape_ != destination.shape_) {
    throw MLModelError(MLModelError::Code::featureType, "cannot copy an array of shape " + describe(source.shape_) +
                                                            " into one of shape " + describe(destination.shape_));
  }
  // A zero count can mean a zero innermost dimension, so returning here keeps count / rowLength
  // from dividing by zero.
  if (source.count_ == 0) return;
  const auto type = source.dataType_;
  const std::size_t size = elementSize(type);
  if (type == destination.dataType_ && source.isContiguous() && destination.isContiguous()) {
    // Contiguous strides are all positive, so both origins are 0 and the elements fill exactly
    // count times size bytes from each data pointer.
    std::memmove(destination.data_, source.data_, static_cast<std::size_t>(source.count_) * size);
    return;
  }
  // Walk the rows (every dimension but the innermost), last outer index fastest.
  const std::size_t rank = source.shape_.size();
  const std::int64_t rowLength = source.shape_.back();
  const std::int64_t sourceStep = source.strides_.back(), destinationStep = destination.strides_.back();
  const bool sameRowLayout = type == destination.dataType_ && sourceStep == 1 && destinationStep == 1;
  // These are the outer coordinates of the current row. The list is empty for a one-dimensional
  // array, which then has a single row.
  std::vector<std::int64_t> index(rank - 1, 0);
  for (std::int64_t row = 0, rows = source.count_ / rowLength; row < rows; ++row) {
    // Offsets are recomputed from the coordinates for each row rather than stepped, so negative
    // and padded strides need no special case.
    std::int64_t sourceOffset = source.origin_, destinationOffset = destination.origin_;
    for (std::size_t d = 0; d + 1 < rank; ++d) {
      sourceOffset += index[d] * source.strides_[d];
      destinationOffset += index[d] * destination.strides_[d];
    }
    if (sameRowLayout) {
      std::memmove(static_cast<char*>(destination.data_) + destinationOffset * size,
                   static_cast<const char*>(source.data_) + sourceOffset * size, static_cast<std::size_t>(rowLength) * size);
    } else {
      for (std::int64_t k = 0; k < rowLength; ++k) {
        writeAt(destination.data_, destination.dataType_, destinationOffset + k * destinationStep,
                readAt(source.data_, type, sourceOffset + k * sourceStep));
      }
    }
    // Advances the odometer: for shape (2, 3, 4), the outer indices run (0,0), (0,1), (0,2), (1,0)
    // and so on, with each exhausted digit wrapping to 0.
    for (std::size_t d = rank - 1; d-- > 0;) {
      if (++index[d] < source.shape_[d]) break;
      index[d] = 0;
    }
  }
}

}  // namespace platform
