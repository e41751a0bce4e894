/*
 * Fills, copies and touches model arrays. resetData and copyData use one memset, typed fill or
 * memmove when hasNoPadding shows the storage is exactly count times element size. Otherwise they
 * fall back to per-index setValue, which converts between types. prefetchToNeuralEngine reads only
 * the first and last element.
 */
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Quenvox/Shared/ANEMemoryUtils.hpp"

namespace quenvox {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Storage is dense when its bytes equal count times element size. For example, 6 float32 elements
// in 24 bytes pass, but in 32 bytes they fail: then element i no longer sits at i times the
// element size, so a flat fill would miss elements.
bool hasNoPadding(const MLMultiArray& array) {
  return array.storageByteCount() == static_cast<std::size_t>(array.count()) * platform::elementSize(array.dataType());
}

}  // namespace

void resetData(MLMultiArray& array, double value) {
  const auto count = static_cast<std::size_t>(array.count());
  if (hasNoPadding(array)) {
    void* data = array.dataPointer();
    // Zero is all-zero bytes in every one of these element types, so one memset serves them all;
    // -0.0 also compares equal here and is written as +0.
    if (value == 0) {
      std::memset(data, 0, array.storageByteCount());
      return;
    }
    switch (array.dataType()) {
      case MLMultiArrayDataType::int32: {
        // Saturating, NaN as 0, like every other write into an int32 array.
        const std::int32_t fill = std::isnan(value)                                   ? 0
                                  : value <= std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                  : value >= std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                                      : static_cast<std::int32_t>(value);
        std::fill_n(static_cast<std::int32_t*>(data), count, fill);
        return;
      }
      case MLMultiArrayDataType::float64: std::fill_n(static_cast<double*>(data), count, value); return;
      case MLMultiArrayDataType::float32: std::fill_n(static_cast<float*>(data), count, static_cast<float>(value)); return;
      // float16 has no native C++ fill type here, so it falls out of the switch into the
      // per-element loop.
      case MLMultiArrayDataType::float16: break;
    }
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

void copyData(MLMultiArray& receiver, const MLMultiArray& source) {
  if (receiver.dataType() == source.dataType() && receiver.shape() == source.shape() &&
      receiver.strides() == source.strides() && hasNoPadding(receiver)) {
    // Equal type, shape and strides mean the elements line up byte for byte. memmove rather than
    // memcpy tolerates overlapping storage.
    std::memmove(receiver.dataPointer(), source.dataPointer(), source.storageByteCount());
    return;
  }
  // A larger source is allowed and its extra elements are ignored; only a source with too few
  // elements is an error.
  if (source.count() < receiver.count()) throw ANEMemoryUtils::ANEMemoryError::invalidShape();
  for (std::int64_t i = 0; i < receiver.count(); ++i) receiver.setValue(i, source.value(i));
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
  if (array.count() == 0) return;
  // The volatile sink keeps both reads from being optimized away. An empty array returns earlier,
  // because index count - 1 would not exist.
  volatile double sink = array.value(0);
  sink = array.value(array.count() - 1);
  (void)sink;
}

}  // namespace quenvox
