/*
 * Picks the best-scoring token of each frame from a [B, T, V] logits array. The shape is checked
 * before any data is read. float32 rows are then scanned in place, while float16 rows are first
 * widened into a packed float buffer and scanned there. Only the first batch entry is read,
 * because the batch stride is never applied.
 */
#include "Quenvox/ASR/Shared/LogitsArgmax.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox::LogitsArgmax {

namespace {

// The first index of the largest of `count` values (count >= 1).
std::int64_t indexOfMaximum(const float* values, std::int64_t count) {
  std::int64_t best = 0;
  float bestValue = values[0];
  // The strict comparison keeps the earliest index on ties.
  for (std::int64_t i = 1; i < count; ++i) {
    if (values[i] > bestValue) {
      bestValue = values[i];
      best = i;
    }
  }
  return best;
}

}  // namespace

std::vector<std::int64_t> argmaxPerFrame(const platform::MLMultiArray& logits, std::int64_t frames) {
  const auto& shape = logits.shape();
  if (shape.size() < 3) {
    throw ASRError::processingFailed(fmt::format("Logits need [B, T, V]; got {} dimensions", shape.size()));
  }
  // With an empty batch no frames are available, so any request above 0 throws.
  const std::int64_t available = shape[0] > 0 ? shape[1] : 0;
  if (frames < 0 || frames > available) {
    throw ASRError::processingFailed(fmt::format("Logits hold {} frames; {} requested", available, frames));
  }
  std::vector<std::int64_t> result;
  result.reserve(static_cast<std::size_t>(frames));
  const std::int64_t vocabularySize = shape[2];
  // Returns before the vocabulary, stride and element type are checked, so zero frames always
  // succeed.
  if (frames == 0) return result;
  if (vocabularySize < 1) throw ASRError::processingFailed("Logits have no token scores");
  // With a single score per frame the stride along V never matters.
  if (vocabularySize > 1 && logits.strides()[2] != 1) {
    throw ASRError::processingFailed("Logits scores of one frame are not adjacent in memory");
  }
  // Both values count elements, not bytes; the data pointer is offset by them.
  const std::int64_t frameStride = logits.strides()[1];
  const std::int64_t origin = logits.originOffset();

  switch (logits.dataType()) {
    case platform::MLMultiArrayDataType::float32: {
      const float* base = static_cast<const float*>(logits.dataPointer()) + origin;
      for (std::int64_t frame = 0; frame < frames; ++frame) {
        result.push_back(indexOfMaximum(base + frame * frameStride, vocabularySize));
      }
      return result;
    }
    case platform::MLMultiArrayDataType::float16: {
      // One conversion pass over the rows that are read, into rows of V floats.
      const auto* base = static_cast<const std::uint16_t*>(logits.dataPointer()) + origin;
      // Rows are packed V floats apart here, whatever the source stride was.
      std::vector<float> converted(static_cast<std::size_t>(frames * vocabularySize));
      for (std::int64_t frame = 0; frame < frames; ++frame) {
        platform::Float16::toFloats(base + frame * frameStride, converted.data() + frame * vocabularySize,
                                    static_cast<std::size_t>(vocabularySize));
      }
      for (std::int64_t frame = 0; frame < frames; ++frame) {
        result.push_back(indexOfMaximum(converted.data() + frame * vocabularySize, vocabularySize));
      }
      return result;
    }
    // Any element type other than float32 and float16 is rejected, but only when at least one
    // frame is asked for.
    default:
      throw ASRError::processingFailed(
          fmt::format("Logits must be float32 or float16; got {}", platform::name(logits.dataType())));
  }
}

}  // namespace quenvox::LogitsArgmax
