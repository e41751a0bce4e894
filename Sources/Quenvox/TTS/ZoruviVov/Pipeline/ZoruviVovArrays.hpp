#pragma once

// Model arrays for the Kokoro stages: fresh 64-byte-aligned, zero-filled memory with 16384
// bytes of zeroed slack past the data and explicit row-major strides; fills from host values,
// float32 <-> float16 conversions in one block when both sides are contiguous (element by
// element otherwise), and outputs read back as float32. Stateless.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::ZoruviVovArrays {

using Shape = std::vector<std::int64_t>;
using Array = std::shared_ptr<platform::MLMultiArray>;

// Bytes of zeroed memory past the data of every array made here.
inline constexpr std::size_t slackBytes = 16384;
inline constexpr std::size_t alignment = 64;

// A zero-filled array of the shape. Throws the runtime's MLModelError when it refuses the
// shape (an empty one, a negative size) and MLModelError(invalidArray) for a size beyond
// memory.
Array makeArray(const Shape& shape, platform::MLMultiArrayDataType dataType);

// The values in order. The shape's element count must equal the number of values, else
// std::invalid_argument.
Array int32Array(const Shape& shape, std::span<const std::int32_t> values);
Array float32Array(const Shape& shape, std::span<const float> values);
Array float16Array(const Shape& shape, std::span<const float> values);

// A fresh array of the shape holding the source's elements in linear order, converted to the
// destination's precision. The counts must match, else std::invalid_argument.
Array float16Array(const Shape& shape, const platform::MLMultiArray& source);
Array float32Array(const Shape& shape, const platform::MLMultiArray& source);

// Every element in linear order as float32.
std::vector<float> readFloats(const platform::MLMultiArray& array);

// Row-major without gaps, ignoring the strides of dimensions of size 0 or 1.
bool isContiguous(const platform::MLMultiArray& array);

}  // namespace quenvox::ZoruviVovArrays
