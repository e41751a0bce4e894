#pragma once

// Number lists to model arrays and back.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::Supertonic3MultiArray {

// A new array of the shape holding the values in order; an empty shape holds one value.
// Throws Supertonic3Error::invalidTensorShape (stage "makeFloat32" / "makeInt32") when the
// values do not fill the shape exactly.
std::shared_ptr<platform::MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                  const std::vector<std::int64_t>& shape);
// Every element in row-major order as a float.
std::vector<float> extractFloats(const platform::MLMultiArray& array);

}  // namespace quenvox::Supertonic3MultiArray
