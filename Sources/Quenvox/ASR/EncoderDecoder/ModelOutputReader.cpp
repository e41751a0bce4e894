/*
 * Reads a runtime multi-array's elements as floats: a multi-index or linear index becomes an
 * element offset through the array's origin, strides or runs, then one switch on the element type
 * decodes the bytes there.
 */
#include "Quenvox/ASR/EncoderDecoder/ModelOutputReader.hpp"

#include <cstring>

#include "Platform/NeuralRuntime/Float16.hpp"

namespace quenvox {

using platform::MLMultiArrayDataType;

// array_ is declared before type_ and base_, so it is already set when their initialisers
// dereference it.
ModelOutputReader::ModelOutputReader(std::shared_ptr<const platform::MLMultiArray> array)
    : array_(std::move(array)),
      type_(array_->dataType()),
      base_(static_cast<const unsigned char*>(array_->dataPointer())) {}

// The offset counts elements, so it is scaled by the element size (2, 4, 8 or 4 bytes); memcpy
// reads without relying on alignment, and element types outside the switch read as 0.
float ModelOutputReader::atOffset(std::int64_t offset) const {
  switch (type_) {
    case MLMultiArrayDataType::float16: {
      std::uint16_t half;
      std::memcpy(&half, base_ + offset * 2, sizeof half);
      return platform::Float16::toFloat(half);
    }
    case MLMultiArrayDataType::float32: {
      float value;
      std::memcpy(&value, base_ + offset * 4, sizeof value);
      return value;
    }
    case MLMultiArrayDataType::float64: {
      double value;
      std::memcpy(&value, base_ + offset * 8, sizeof value);
      return static_cast<float>(value);
    }
    case MLMultiArrayDataType::int32: {
      std::int32_t value;
      std::memcpy(&value, base_ + offset * 4, sizeof value);
      return static_cast<float>(value);
    }
  }
  return 0;
}

float ModelOutputReader::at(std::initializer_list<std::int64_t> index) const {
  std::int64_t offset = array_->originOffset();
  std::size_t dimension = 0;
  // With shape [1, T, 512] and strides [T*512, 512, 1], index {0, 3, 7} lands at origin + 3*512 +
  // 7 = origin + 1543.
  for (const std::int64_t i : index) offset += i * array_->strides()[dimension++];
  return atOffset(offset);
}

float ModelOutputReader::flat(std::int64_t index) const { return atOffset(array_->offsetOfLinearIndex(index)); }

std::vector<float> ModelOutputReader::all() const {
  std::vector<float> values(static_cast<std::size_t>(array_->count()));
  // Each run from forEachRun is walked along the innermost stride from the run's element offset,
  // filling values from linear index `first` on.
  const std::int64_t stride = array_->strides().back();
  array_->forEachRun(0, array_->count(), [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
    for (std::int64_t k = 0; k < length; ++k) values[static_cast<std::size_t>(first + k)] = atOffset(offset + k * stride);
  });
  return values;
}

bool ModelOutputReader::hasShapeAtLeast(const std::vector<std::int64_t>& minimum) const {
  const auto& dims = array_->shape();
  // Rank must match exactly: minimum {1, 0, 560} accepts [1, 300, 560] and rejects [1, 300] or [1,
  // 300, 512].
  if (dims.size() != minimum.size()) return false;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] < minimum[i]) return false;
  }
  return true;
}

}  // namespace quenvox
