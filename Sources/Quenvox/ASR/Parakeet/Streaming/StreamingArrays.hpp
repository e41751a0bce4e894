#pragma once

// Model-array steps the cache-aware streaming engines share: cutting one time step out of a
// [1, D, T] tensor (an encoder frame, a prediction-network output), reading a token or the
// best-scoring index out of a model output, and filling a [1] integer input. Every read
// checks the array's rank, sizes and element type first, so a model that answers with a
// different shape fails with ASRError::processingFailed instead of reading out of bounds.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::StreamingArrays {

// A new [1, D, 1] float32 array holding element (0, d, t) of `source` for every d: any
// strides and any float element type (read through the strides; widened or narrowed to
// float32). `what` names the tensor in the error for a rank other than 3, a batch other than
// 1 or a t outside 0..<T.
std::shared_ptr<platform::MLMultiArray> timeStep(const platform::MLMultiArray& source, std::int64_t t,
                                                 const std::string& what);

// Element 0 of a token output as a 32-bit id. Throws ASRError::processingFailed for an empty
// array or a value that is not an integer within 32 bits.
std::int32_t tokenValue(const platform::MLMultiArray& array, const std::string& what);

// The index of the largest element in row-major order, the first on a tie (NaN never wins).
// Throws ASRError::processingFailed for an empty array.
std::int64_t argmax(const platform::MLMultiArray& array, const std::string& what);

// A [1, 1] int32 array holding `value`.
std::shared_ptr<platform::MLMultiArray> tokenArray(std::int32_t value);
// A [1] int32 array holding `value`.
std::shared_ptr<platform::MLMultiArray> lengthArray(std::int32_t value);

// The array of an output feature, or null when it is absent or not an array.
std::shared_ptr<platform::MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name);

}  // namespace quenvox::StreamingArrays
