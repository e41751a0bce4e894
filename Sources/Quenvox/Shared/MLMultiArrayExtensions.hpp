#pragma once

// Fills and copies of whole model arrays, with single memory moves where layouts allow.

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

// Sets every element to `value`: typed whole-storage fills when the storage has no padding,
// element by element otherwise (and for float16).
void resetData(platform::MLMultiArray& array, double value);
// Copies every element of `source` into `receiver`: one memory move when types, shapes and
// strides match and the receiver has no padding; element by element (converting types)
// otherwise. Throws ANEMemoryUtils::ANEMemoryError::invalidShape when the source holds fewer
// elements than the receiver.
void copyData(platform::MLMultiArray& receiver, const platform::MLMultiArray& source);
// Reads the first and last element, so their pages are resident before a prediction.
void prefetchToNeuralEngine(const platform::MLMultiArray& array);

}  // namespace quenvox
