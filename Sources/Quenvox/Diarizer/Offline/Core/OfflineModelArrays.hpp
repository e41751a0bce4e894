#pragma once

// Reading the float32 arrays the offline models return, refusing any whose element type or
// size differs from what the caller is about to read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::offline {

// The `count` values of a float32 array in row-major order, or nothing when the array holds
// another element type or another number of values.
std::optional<std::vector<float>> floatValues(const platform::MLMultiArray& array, std::int64_t count);

// The array of an output feature, or null when it is missing or not an array.
std::shared_ptr<platform::MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name);

}  // namespace quenvox::offline
