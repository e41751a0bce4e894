#pragma once

// Model arrays to float lists and key/value caches into a stateful model's state.

#include <cstdint>
#include <vector>

#include <memory>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"

namespace quenvox::ChatterboxMLSupport {

// One float per element in row-major order, from a float16 or float32 array whose innermost
// dimension is contiguous (outer strides may be padded). Throws ChatterboxError
// processingFailed for another innermost stride or element type.
std::vector<float> floatBuffer(const platform::MLMultiArray& array);
// The same into a list the caller keeps across calls (resized, so a loop allocates once).
void floatBuffer(const platform::MLMultiArray& array, std::vector<float>& values);

// The named output when it is present and an array; none otherwise.
std::shared_ptr<platform::MLMultiArray> arrayOutput(const platform::MLFeatureProvider& outputs, const char* name);
// A one-element int32 input such as "input_len" or "token_len".
std::shared_ptr<platform::MLMultiArray> int32Scalar(std::int32_t value);

// Writes layer i's layerElements values of kvK and kvV, as float16, into the state arrays
// "kv_k_<i>" and "kv_v_<i>". Throws processingFailed when a cache holds fewer than
// layerCount x layerElements values or a state array is missing, not float16 or smaller than
// a layer: decoding on an unseeded cache would give wrong speech without a word.
void seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV,
               int layerCount, std::int64_t layerElements);

}  // namespace quenvox::ChatterboxMLSupport
