/*
 * Shared helpers for the streaming model doubles. They build arrays that carry frame numbers
 * (numberedFrames), cache markers (marked), uniform values (filled) and one-hot logits. They raise
 * a predictionFailed model error when an array handed back does not match what a double gave out
 * (uniformValue, requireMarker). tokenPlan turns per-frame token lists into a JointScript, the
 * encoder probe records mel inputs under a mutex, and laidOutArray and audioBuffer build arrays
 * with chosen strides and audio buffers from samples.
 */
#include "Support/Streaming/StreamingModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using platform::MLModelError;

namespace streamingdoubles {

std::shared_ptr<MLMultiArray> filled(const Shape& shape, MLMultiArrayDataType type, double value) {
  auto array = MLMultiArray::make(shape, type);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
  return array;
}

// Sets only element 0, the marker that requireMarker later compares; the other elements stay as
// make produced them.
std::shared_ptr<MLMultiArray> marked(const Shape& shape, double marker) {
  auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
  array->setValue(0, marker);
  return array;
}

std::int64_t uniformValue(const MLMultiArray& array, const std::string& name) {
  const double first = array.value(0);
  // Checks only the middle and last elements against the first. Example: with 640 elements,
  // indices 320 and 639 are checked, so differences elsewhere go unnoticed.
  for (const std::int64_t index : {array.count() / 2, array.count() - 1}) {
    if (array.value(index) != first) {
      throw MLModelError(MLModelError::Code::predictionFailed, name + " is not one frame of the encoder double");
    }
  }
  return std::llround(first);
}

void requireMarker(const MLMultiArray& cache, std::int64_t expected, const std::string& name) {
  // Element 0 is rounded before the comparison, so a stored value close to the expected integer
  // still matches.
  if (std::llround(cache.value(0)) != expected) {
    throw MLModelError(MLModelError::Code::predictionFailed,
                       name + " is not the cache the previous call gave (element 0 holds " +
                           std::to_string(cache.value(0)) + ", the length says " + std::to_string(expected) + ")");
  }
}

void record(const std::shared_ptr<StreamingEncoderProbe>& probe, const MLMultiArray& mel, std::int64_t melLength,
            std::int64_t cacheLength) {
  if (!probe) return;
  StreamingEncoderProbe::Call call{mel.shape(), std::vector<float>(static_cast<std::size_t>(mel.count())), melLength,
                                   cacheLength};
  for (std::int64_t i = 0; i < mel.count(); ++i) call.mel[static_cast<std::size_t>(i)] = static_cast<float>(mel.value(i));
  probe->record(std::move(call));
}

// Writes through the raw pointer at d * frames + t, relying on make's contiguous float32 layout.
// Example: first 3 with 2 frames puts 3 in column 0 and 4 in column 1 of every row d; with zero
// set, the array is returned unwritten.
std::shared_ptr<MLMultiArray> numberedFrames(std::int64_t width, std::int64_t frames, std::int64_t first, bool zero) {
  auto array = MLMultiArray::make({1, width, frames}, MLMultiArrayDataType::float32);
  if (zero) return array;
  auto* values = static_cast<float*>(array->dataPointer());
  for (std::int64_t d = 0; d < width; ++d) {
    for (std::int64_t t = 0; t < frames; ++t) values[d * frames + t] = static_cast<float>(first + t);
  }
  return array;
}

std::shared_ptr<MLMultiArray> oneHot(std::int64_t classes, std::int64_t index) {
  auto array = MLMultiArray::make({1, 1, 1, classes}, MLMultiArrayDataType::float32);
  // An index outside 0 to classes - 1 sets no element.
  if (index >= 0 && index < classes) array->setValue(index, 1.0);
  return array;
}

}  // namespace streamingdoubles

void StreamingEncoderProbe::record(Call call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
}

std::vector<StreamingEncoderProbe::Call> StreamingEncoderProbe::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::size_t StreamingEncoderProbe::count() const {
  std::lock_guard guard(lock_);
  return calls_.size();
}

// For each frame, emits the token after lastToken in that frame's list, or the first token when
// lastToken is absent, and the blank past the end or for frames without a plan. Example: {3: [7,
// 9]} at frame 3 gives 7 after the blank, 9 after 7 and the blank after 9; an empty list always
// gives the blank.
JointScript tokenPlan(std::map<std::int64_t, std::vector<std::int64_t>> plan, std::int64_t blank) {
  return [plan = std::move(plan), blank](std::int64_t frame, std::int64_t lastToken) {
    const auto found = plan.find(frame);
    if (found == plan.end()) return JointDecision{.token = blank};
    const auto& tokens = found->second;
    const auto position = std::find(tokens.begin(), tokens.end(), lastToken);
    const auto next = position == tokens.end() ? tokens.begin() : position + 1;
    return JointDecision{.token = next == tokens.end() ? blank : *next};
  };
}

platform::AudioPCMBuffer audioBuffer(std::int64_t samples, float value) {
  return audioBuffer(std::vector<float>(static_cast<std::size_t>(samples), value));
}

platform::AudioPCMBuffer audioBuffer(std::span<const float> samples) {
  // Mono float32 at 16000 Hz; the buffer's capacity and frame length both equal the sample count.
  const auto format = *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
  auto buffer = *platform::AudioPCMBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
  buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
  buffer.setChannelFromFloat(0, samples);
  return buffer;
}

std::shared_ptr<platform::MLMultiArray> laidOutArray(const std::vector<std::int64_t>& shape,
                                                     const std::function<float(std::int64_t, std::int64_t)>& value,
                                                     platform::MLMultiArrayDataType type,
                                                     std::optional<std::vector<std::int64_t>> strides) {
  const auto layout = strides.value_or(platform::MLMultiArray::contiguousStrides(shape));
  std::int64_t span = 1;
  // span is one more than the largest element offset reached. Example: shape {1, 2, 1, 33} with
  // strides {72, 36, 33, 1} gives 1 + 36 + 32 = 69 elements.
  for (std::size_t d = 0; d < shape.size(); ++d) span += (shape[d] - 1) * layout[d];
  auto storage = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(span) * platform::elementSize(type));
  // The deleter does nothing but captures storage, which keeps the bytes alive as long as the
  // array lives.
  auto result = std::make_shared<platform::MLMultiArray>(storage->data(), shape, type, layout, [storage](void*) {});
  const std::int64_t columns = shape.back();
  // The lambda's first argument is the flattened index over every dimension before the last, which
  // is the row for shapes like [1, R, 1, C].
  for (std::int64_t i = 0; i < result->count(); ++i) result->setValue(i, value(i / columns, i % columns));
  return result;
}

void writeTokenVocabulary(const fs::path& file, std::int64_t count) {
  nlohmann::json vocabulary = nlohmann::json::object();
  for (std::int64_t id = 0; id < count; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
  writeFile(file, vocabulary.dump());
}

}  // namespace testsupport
