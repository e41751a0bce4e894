#pragma once

// Model-array steps the cache-aware streaming engines share: cutting one time step out of a
// [1, D, T] tensor (an encoder frame, a prediction-network output) or one frame out of a
// [1, T, P] tensor (a projected encoder frame), carrying mel frames from one chunk into the
// next, reading a token or the best-scoring index out of a model output, and filling a [1]
// integer input.
//
// Float sources are read through their own strides and element type: float32, or float16
// widened. Any other element type, a wrong rank or a size that does not fit is refused with
// ASRError::processingFailed before anything is read or written, so a model that answers
// with a different shape fails instead of reading out of bounds. Arrays these steps create
// are new contiguous float32 arrays owned by the caller; `what` names the tensor in errors.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::StreamingArrays {

// The float elements of an array by row-major index, read through its strides. Refuses
// element types other than float32 and float16.
class FloatElements {
 public:
  FloatElements(const platform::MLMultiArray& array, std::string_view what);

  std::int64_t count() const { return array_.count(); }
  float operator[](std::int64_t index) const;

 private:
  const platform::MLMultiArray& array_;
  const char* origin_;  // element (0, ..., 0)
  bool contiguous_;
  bool half_;
};

// Element (0, d, t) of `source` [1, D, T] for every d, as a new [1, D, 1] array, or into a
// float32 destination of exactly D contiguous values.
std::shared_ptr<platform::MLMultiArray> timeStep(const platform::MLMultiArray& source, std::int64_t t,
                                                 std::string_view what);
void fillTimeStep(platform::MLMultiArray& destination, const platform::MLMultiArray& source, std::int64_t t,
                  std::string_view what);

// Element (0, t, p) of `source` [1, T, P] (frames on dimension 1) for every p, as a new
// [1, 1, P] array, or into a float32 destination of exactly P contiguous values.
std::shared_ptr<platform::MLMultiArray> frame(const platform::MLMultiArray& source, std::int64_t t,
                                              std::string_view what);
void fillFrame(platform::MLMultiArray& destination, const platform::MLMultiArray& source, std::int64_t t,
               std::string_view what);

// Writes the encoder's "mel" input of one chunk into `input`, a contiguous float32 [1, F, N]:
// zeros, then the carried frames of `melCache` [1, F', C] (may be null; at most
// preEncodeCache of them) from frame 0, then the first N - preEncodeCache frames of
// `chunkMel` [1, F', T] from frame preEncodeCache. A chunk shorter than that leaves the tail
// zero. Only the first F bands are read: a mel with F' > F has its upper bands left out, one
// with F' < F is refused.
void prependMelCache(platform::MLMultiArray& input, const platform::MLMultiArray* melCache,
                     const platform::MLMultiArray& chunkMel, std::int64_t preEncodeCache);
// The last min(T, preEncodeCache) frames of the first melFeatures bands of a chunk's mel
// [1, F', T] (F' >= melFeatures), in order, as [1, melFeatures, min(T, preEncodeCache)]:
// written into `reuse` when it is a contiguous float32 array of that shape, else into a new
// array; the array written is returned.
std::shared_ptr<platform::MLMultiArray> extractMelCache(const platform::MLMultiArray& chunkMel,
                                                        std::int64_t melFeatures, std::int64_t preEncodeCache,
                                                        std::shared_ptr<platform::MLMultiArray> reuse = nullptr);

// Element 0 of a token output as a 32-bit id. Throws ASRError::processingFailed for an empty
// array or a value that is not an integer within 32 bits.
std::int32_t tokenValue(const platform::MLMultiArray& array, std::string_view what);

// The index of the largest element in row-major order, the first on a tie; NaN never wins
// (an all-NaN array gives 0). Throws ASRError::processingFailed for an empty array. Runs
// once per decode step: contiguous float32 scores take a vectorisable path.
std::int64_t argmax(const platform::MLMultiArray& array, std::string_view what);
// The same over contiguous float32 scores (0 for none).
std::int64_t argmax(std::span<const float> scores);

// A [1, 1] int32 array holding `value`.
std::shared_ptr<platform::MLMultiArray> tokenArray(std::int32_t value);
// A [1] int32 array holding `value`.
std::shared_ptr<platform::MLMultiArray> lengthArray(std::int32_t value);

// The array of an output feature, or null when it is absent or not an array.
std::shared_ptr<platform::MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name);

}  // namespace quenvox::StreamingArrays
