#pragma once

// A multi-dimensional array of model inputs and outputs: a shape, per-dimension strides in
// elements, an element type and the memory the strides address. An array either owns memory
// it allocated, or wraps caller memory that a deallocator releases when the array goes away.
// Arrays are shared by reference (std::shared_ptr); the object itself is not copyable.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArrayDataType.hpp"

namespace platform {

class MLMultiArray {
 public:
  using Deallocator = std::function<void(void* bytes)>;

  // A new zero-filled array with row-major strides. Throws MLModelError(invalidArray) for
  // an empty shape, a negative dimension or a size that does not fit memory.
  MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);
  // An array over caller memory laid out by `strides`. Strides may be negative (a reversed
  // axis): the memory starts at the lowest element the layout reaches, and element
  // (0, ..., 0) lies originOffset() elements past it. The deallocator (may be empty) runs
  // when the array is destroyed; when the constructor throws, the memory stays the caller's.
  MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
               std::vector<std::int64_t> strides, Deallocator deallocator);
  ~MLMultiArray();
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  static std::shared_ptr<MLMultiArray> make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

  // Row-major strides without padding.
  static std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);

  const std::vector<std::int64_t>& shape() const { return shape_; }
  const std::vector<std::int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return dataType_; }
  // Number of logical elements (the product of the shape).
  std::int64_t count() const { return count_; }
  // The start of the element memory: the lowest address the layout reaches.
  void* dataPointer() const { return data_; }
  // Element offset from the data pointer of the element (0, ..., 0): 0 unless a stride is
  // negative.
  std::int64_t originOffset() const { return origin_; }
  // Elements from the data pointer that the layout spans (the outermost stride times the
  // outermost size for row-major layouts, padding included).
  std::int64_t storageElementCount() const { return storageElements_; }
  std::size_t storageByteCount() const { return static_cast<std::size_t>(storageElements_) * elementSize(dataType_); }
  // True when the strides are the row-major strides of the shape (no gaps).
  bool isContiguous() const;

  // Element offset (from the data pointer) of the element at a row-major linear index.
  std::int64_t offsetOfLinearIndex(std::int64_t index) const;
  // Reads or writes one element by row-major linear index as a number, converting between
  // the element type and double. Integers saturate; NaN stores as 0 in int32 arrays.
  // Throws MLModelError(invalidArray) for an index outside 0..count-1.
  double value(std::int64_t index) const;
  void setValue(std::int64_t index, double value);

  // Visits the elements of the linear index range [begin, end) as runs within innermost
  // rows: run elements lie at memory offsets offset + k x strides().back(), k < length, and
  // hold the linear indices first ... first + length - 1. Throws MLModelError(invalidArray)
  // for a range outside 0...count.
  void forEachRun(std::int64_t begin, std::int64_t end,
                  const std::function<void(std::int64_t offset, std::int64_t first, std::int64_t length)>& visit) const;

  // Copies every element of `source` into `destination` (equal shapes, any element types and
  // strides), converting types as setValue does. Throws MLModelError(featureType) when the
  // shapes differ.
  static void copyElements(const MLMultiArray& source, MLMultiArray& destination);

 private:
  void validateLayout();

  std::vector<std::int64_t> shape_;
  std::vector<std::int64_t> strides_;
  MLMultiArrayDataType dataType_;
  std::int64_t count_ = 0;
  std::int64_t storageElements_ = 0;
  std::int64_t origin_ = 0;
  void* data_ = nullptr;
  Deallocator deallocator_;
};

}  // namespace platform
