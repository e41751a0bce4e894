#pragma once

// Flat value lists to and from model arrays: dense row-major inputs filled with one copy,
// outputs read back as 32-bit floats in row-major order whatever their element type.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::StyleTTS2MultiArray {

// An empty shape stands for one value. Throws StyleTTS2Error::invalidTensorShape when the
// value count is not the product of the shape (or a dimension is negative), and the runtime's
// error when the array cannot be made.
std::shared_ptr<platform::MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                  const std::vector<std::int64_t>& shape);

// Every element as a 32-bit float in row-major order: float16 widened, float64 narrowed,
// int32 converted. Arrays with padding or reversed axes are read through their strides.
std::vector<float> extractFloats(const platform::MLMultiArray& array);

std::vector<std::int64_t> shape(const platform::MLMultiArray& array);

}  // namespace quenvox::StyleTTS2MultiArray
