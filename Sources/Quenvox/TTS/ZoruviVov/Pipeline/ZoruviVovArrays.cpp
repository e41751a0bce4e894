/*
 * Allocates zero-filled, aligned model arrays with zeroed slack past the data, fills them from
 * host spans, copies between arrays with precision conversion, and reads them back as float32.
 * Bulk paths (memcpy, Float16 block conversion) are taken only when isContiguous holds. Other
 * layouts fall back to value and setValue by linear index. requireCount checks the shape against
 * the value count before any allocation. makeArray owns the raw block until the MLMultiArray takes
 * it with a std::free deleter.
 */
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace quenvox::ZoruviVovArrays {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Product of the sizes, with -1 for any negative size and 0 as soon as a size is 0. The overflow
// check runs before each multiply: for [2^62, 4], the count 2^62 exceeds max/4 and the call
// throws.
std::int64_t elementCount(const Shape& shape) {
  std::int64_t count = 1;
  for (const auto size : shape) {
    if (size < 0) return -1;
    if (size != 0 && count > std::numeric_limits<std::int64_t>::max() / size) {
      throw platform::MLModelError(platform::MLModelError::Code::invalidArray, "array size overflows");
    }
    count *= size;
  }
  return count;
}

// A negative shape yields -1, which never matches a count. Shape [1,3] with 2 values throws "array
// shape holds 3 elements, 2 given".
void requireCount(const Shape& shape, std::size_t count) {
  if (elementCount(shape) != static_cast<std::int64_t>(count)) {
    throw std::invalid_argument("array shape holds " + std::to_string(elementCount(shape)) + " elements, " +
                                std::to_string(count) + " given");
  }
}

// The first element of a contiguous array.
template <class T>
T* firstElement(const MLMultiArray& array) {
  // originOffset is added in units of T, so T must be the array's element type for the pointer to
  // land on the first element.
  return static_cast<T*>(array.dataPointer()) + array.originOffset();
}

// Goes through value and setValue by linear index, so it accepts any strides and any pair of
// element types.
void genericCopy(const MLMultiArray& source, MLMultiArray& destination, std::int64_t count) {
  for (std::int64_t index = 0; index < count; ++index) {
    destination.setValue(index, static_cast<float>(source.value(index)));
  }
}

// The count is checked against the source before the destination is allocated.
Array convertedCopy(const Shape& shape, const MLMultiArray& source, MLMultiArrayDataType type) {
  requireCount(shape, static_cast<std::size_t>(source.count()));
  auto destination = makeArray(shape, type);
  const auto count = static_cast<std::size_t>(source.count());
  // Either side having gaps or reordered strides forces the per-element path.
  if (!isContiguous(source) || !isContiguous(*destination)) {
    genericCopy(source, *destination, source.count());
  } else if (source.dataType() == type) {
    // The source's element offset is turned into bytes, e.g. a float16 source with originOffset 10
    // starts 20 bytes in.
    std::memcpy(firstElement<std::byte>(*destination), static_cast<const std::byte*>(source.dataPointer()) +
                    source.originOffset() * static_cast<std::int64_t>(platform::elementSize(type)),
                count * platform::elementSize(type));
  } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
    platform::Float16::fromFloats(firstElement<const float>(source), firstElement<std::uint16_t>(*destination), count);
  } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
    platform::Float16::toFloats(firstElement<const std::uint16_t>(source), firstElement<float>(*destination), count);
  } else {
    // Pairs with no bulk routine, such as an int32 source, are copied element by element.
    genericCopy(source, *destination, source.count());
  }
  return destination;
}

}  // namespace

Array makeArray(const Shape& shape, MLMultiArrayDataType dataType) {
  const std::int64_t count = elementCount(shape);
  if (count < 0) return std::make_shared<MLMultiArray>(shape, dataType);  // the runtime names the fault
  const auto width = static_cast<std::int64_t>(platform::elementSize(dataType));
  // Keeps count*width plus slack plus the later rounding within int64. With float32, width is 4,
  // so the count may be at most (max - 16448) / 4.
  if (count > (std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(slackBytes + alignment)) / width) {
    throw platform::MLModelError(platform::MLModelError::Code::invalidArray, "array size overflows");
  }
  // Example: float32 [1,3] gives 12 + 16384 = 16396 bytes, rounded up to 16448.
  std::size_t bytes = static_cast<std::size_t>(count * width) + slackBytes;
  bytes = (bytes + alignment - 1) / alignment * alignment;  // aligned_alloc wants whole alignment units
  void* memory = std::aligned_alloc(alignment, bytes);
  if (!memory) throw platform::MLModelError(platform::MLModelError::Code::invalidArray, "cannot allocate array");
  // Clears both the data and the slack, which is why every fresh array reads as zeros.
  std::memset(memory, 0, bytes);
  try {
    // The deleter calls std::free, matching aligned_alloc; strides are the shape's row-major ones.
    return std::make_shared<MLMultiArray>(memory, shape, dataType, MLMultiArray::contiguousStrides(shape),
                                          [](void* block) { std::free(block); });
  } catch (...) {
    std::free(memory);  // a refused array leaves its memory with the caller
    throw;
  }
}

Array int32Array(const Shape& shape, std::span<const std::int32_t> values) {
  requireCount(shape, values.size());
  auto array = makeArray(shape, MLMultiArrayDataType::int32);
  // Copies into dataPointer directly because a fresh array starts at its block. The empty check
  // keeps a possibly null span pointer out of memcpy.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

Array float32Array(const Shape& shape, std::span<const float> values) {
  requireCount(shape, values.size());
  auto array = makeArray(shape, MLMultiArrayDataType::float32);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

Array float16Array(const Shape& shape, std::span<const float> values) {
  requireCount(shape, values.size());
  auto array = makeArray(shape, MLMultiArrayDataType::float16);
  // The floats are narrowed to float16 in one block call straight into the fresh array.
  platform::Float16::fromFloats(values.data(), static_cast<std::uint16_t*>(array->dataPointer()), values.size());
  return array;
}

Array float16Array(const Shape& shape, const MLMultiArray& source) {
  return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

Array float32Array(const Shape& shape, const MLMultiArray& source) {
  return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

// Contiguous float32 is copied directly and contiguous float16 is widened in one call. Anything
// else, strided or of another type, goes through value() one index at a time.
std::vector<float> readFloats(const MLMultiArray& array) {
  const auto count = static_cast<std::size_t>(array.count());
  if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
    const float* first = firstElement<const float>(array);
    return std::vector<float>(first, first + count);
  }
  if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
    std::vector<float> values(count);
    platform::Float16::toFloats(firstElement<const std::uint16_t>(array), values.data(), count);
    return values;
  }
  std::vector<float> values;
  values.reserve(count);
  for (std::int64_t index = 0; index < array.count(); ++index) values.push_back(static_cast<float>(array.value(index)));
  return values;
}

// Walks dimensions from last to first, expecting each stride to equal the product of the sizes to
// its right. For shape [1,3,4] with strides [x,4,1], dimension 2 must have stride 1 and dimension
// 1 stride 4, while dimension 0 is skipped.
bool isContiguous(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  // A rank mismatch between shape and strides counts as not contiguous.
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t dimension = shape.size(); dimension-- > 0;) {
    if (shape[dimension] <= 1) continue;
    if (strides[dimension] != expected) return false;
    expected *= shape[dimension];
  }
  return true;
}

}  // namespace quenvox::ZoruviVovArrays
