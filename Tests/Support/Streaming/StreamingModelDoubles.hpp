#pragma once

// Doubles of the cache-aware streaming engines' bundles, with the exact feature names, shapes
// and element types of the real ones, and caches that loop back from one call to the next:
//
//   - an encoder reads its cache length L, checks that every other cache it was handed is the
//     one its previous call gave (its element 0 holds L), and answers frames whose every
//     value is a stream-wide frame number, with caches moved on by the frames it decodes:
//       end of utterance: frame t of a window holds L + t, and L grows by the decoded frames;
//       Nemotron: frame t holds L + t, i.e. the stream's frame L - 1 + t plus one (never 0),
//       and L (starting at 1) grows by the frames it gives;
//   - a prediction network marks its state (every hidden value goes up by one per step, every
//     cell value becomes the fed token) and answers the fed token in every value;
//   - a joint (or a fused network) reads the frame number and the last fed token back and
//     answers what a script decides for the pair.
//
// A script may throw to make a step fail.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"

namespace testsupport {

// What the encoder doubles were handed, one record per call.
class StreamingEncoderProbe {
 public:
  struct Call {
    std::vector<std::int64_t> melShape;
    std::vector<float> mel;  // every value, row-major
    std::int64_t melLength = 0;
    std::int64_t cacheLength = 0;
  };

  void record(Call call);
  std::vector<Call> calls() const;
  std::size_t count() const;

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

// A joint script from a plan of the tokens each frame emits, in order: at a frame whose list
// holds the last fed token at position i, the answer is the entry after it; otherwise the
// first entry; past the end of the list, or at a frame without a list, the blank. Tokens of
// one list must differ from each other.
JointScript tokenPlan(std::map<std::int64_t, std::vector<std::int64_t>> plan, std::int64_t blank);

// 16 kHz mono float32 audio, the engines' own format: `samples` samples of `value`.
platform::AudioPCMBuffer audioBuffer(std::int64_t samples, float value = 0.0f);
// The same format holding the given samples.
platform::AudioPCMBuffer audioBuffer(std::span<const float> samples);

// An array whose element at row-major index i holds value(i / C, i % C), C being the last
// dimension (for [1, R, C] the element (0, r, c); for [1, K, 1, V] the element (0, k, 0, v)),
// stored with the given strides (row-major when none) and element type: the layouts a model
// may answer with.
std::shared_ptr<platform::MLMultiArray> laidOutArray(
    const std::vector<std::int64_t>& shape, const std::function<float(std::int64_t row, std::int64_t column)>& value,
    platform::MLMultiArrayDataType type = platform::MLMultiArrayDataType::float32,
    std::optional<std::vector<std::int64_t>> strides = std::nullopt);

// A vocabulary file {"0": "▁w0", "1": "▁w1", ...} of `count` pieces.
void writeTokenVocabulary(const std::filesystem::path& file, std::int64_t count);

// Pieces the family doubles share.
namespace streamingdoubles {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Outputs = std::map<std::string, MLFeatureValue>;
using Shape = std::vector<std::int64_t>;
inline constexpr MLMultiArrayDataType f32 = MLMultiArrayDataType::float32;
inline constexpr MLMultiArrayDataType i32 = MLMultiArrayDataType::int32;

// A new array of the shape with every element `value`.
std::shared_ptr<platform::MLMultiArray> filled(const std::vector<std::int64_t>& shape,
                                               platform::MLMultiArrayDataType type, double value);
// A fresh float32 array of the shape whose element 0 holds `marker` (the rest zero).
std::shared_ptr<platform::MLMultiArray> marked(const std::vector<std::int64_t>& shape, double marker);
// The one value every element of a step input holds; a failed prediction otherwise.
std::int64_t uniformValue(const platform::MLMultiArray& array, const std::string& name);
// Fails the prediction unless element 0 of the cache holds `expected`.
void requireMarker(const platform::MLMultiArray& cache, std::int64_t expected, const std::string& name);
void record(const std::shared_ptr<StreamingEncoderProbe>& probe, const platform::MLMultiArray& mel,
            std::int64_t melLength, std::int64_t cacheLength);
// [1, width, frames] float32 frames whose every value is `first + t` (all zero when `zero`).
std::shared_ptr<platform::MLMultiArray> numberedFrames(std::int64_t width, std::int64_t frames, std::int64_t first,
                                                       bool zero);
// [1, 1, 1, classes] scores with a 1 at `index`.
std::shared_ptr<platform::MLMultiArray> oneHot(std::int64_t classes, std::int64_t index);

}  // namespace streamingdoubles

}  // namespace testsupport
