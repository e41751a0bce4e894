#pragma once

// Reads the elements of a model output as 32-bit floats through the array's own strides:
// float16 widened by the binary16 rules (signed zeros, subnormals, infinities and NaN exact),
// float32 read directly, other element types taken by value. The reader is chosen once per
// array, so outputs need not be contiguous or float32.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

class ModelOutputReader {
 public:
  explicit ModelOutputReader(std::shared_ptr<const platform::MLMultiArray> array);

  const std::vector<std::int64_t>& shape() const { return array_->shape(); }
  std::int64_t count() const { return array_->count(); }
  // The element at a multi-index (one index per dimension, each within its size: the caller
  // checks the shape first).
  float at(std::initializer_list<std::int64_t> index) const;
  // The element at a row-major linear index.
  float flat(std::int64_t index) const;
  // Every element in row-major order.
  std::vector<float> all() const;

  // True when the array has exactly `rank` dimensions, each at least as large as `minimum`.
  bool hasShapeAtLeast(const std::vector<std::int64_t>& minimum) const;

 private:
  float atOffset(std::int64_t offset) const;

  std::shared_ptr<const platform::MLMultiArray> array_;
  platform::MLMultiArrayDataType type_;
  const unsigned char* base_;
};

}  // namespace quenvox
