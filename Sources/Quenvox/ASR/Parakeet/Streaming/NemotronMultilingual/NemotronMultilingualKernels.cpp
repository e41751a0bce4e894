#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"

namespace quenvox::NemotronMultilingualKernels {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace errors = NemotronMultilingualErrors;

const MLMultiArray& requireFloats(const MLMultiArray& array, std::string_view what) {
  const auto type = array.dataType();
  if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) {
    throw errors::unreadableArray(what, "elements of type " + std::string(platform::name(type)) +
                                            " cannot be read as floats (float32 or float16 expected)");
  }
  return array;
}

const char* originOf(const MLMultiArray& array) {
  return static_cast<const char*>(array.dataPointer()) +
         array.originOffset() * static_cast<std::int64_t>(platform::elementSize(array.dataType()));
}

float read(const char* origin, std::int64_t offset, bool half) {
  if (half) return platform::Float16::toFloat(reinterpret_cast<const std::uint16_t*>(origin)[offset]);
  return reinterpret_cast<const float*>(origin)[offset];
}

// A [1, R, C] array seen as R rows of C values, read through its strides.
struct Plane {
  const char* origin;
  std::int64_t rows, columns, rowStride, columnStride;
  bool half;

  float at(std::int64_t row, std::int64_t column) const {
    return read(origin, row * rowStride + column * columnStride, half);
  }
  // out[k] = (row, first + k) for k < count.
  void copyRow(std::int64_t row, std::int64_t first, std::int64_t count, float* out) const {
    if (!half && columnStride == 1) {
      std::memcpy(out, reinterpret_cast<const float*>(origin) + row * rowStride + first,
                  static_cast<std::size_t>(count) * sizeof(float));
      return;
    }
    for (std::int64_t k = 0; k < count; ++k) out[k] = at(row, first + k);
  }
  // out[r] = (r, column) for every row.
  void copyColumn(std::int64_t column, float* out) const {
    if (!half) {
      const float* source = reinterpret_cast<const float*>(origin) + column * columnStride;
      for (std::int64_t r = 0; r < rows; ++r) out[r] = source[r * rowStride];
      return;
    }
    for (std::int64_t r = 0; r < rows; ++r) out[r] = at(r, column);
  }
};

Plane planeOf(const MLMultiArray& array, std::string_view what) {
  requireFloats(array, what);
  const auto& shape = array.shape();
  if (shape.size() != 3 || shape[0] != 1) {
    throw errors::unreadableArray(what, "expected [1, rows, columns], got " + platform::describeShape(shape));
  }
  const auto& strides = array.strides();
  return {originOf(array), shape[1], shape[2], strides[1], strides[2],
          array.dataType() == MLMultiArrayDataType::float16};
}

// The float32 elements of a destination the caller owns: contiguous, exactly `count` of them.
float* destinationOf(MLMultiArray& destination, std::int64_t count, std::string_view what) {
  if (destination.dataType() != MLMultiArrayDataType::float32 || !destination.isContiguous() ||
      destination.count() != count) {
    throw errors::unreadableArray(what, "the destination must be " + std::to_string(count) +
                                            " contiguous float32 values, got " +
                                            platform::describeShape(destination.shape()) + " of " +
                                            std::string(platform::name(destination.dataType())));
  }
  return static_cast<float*>(destination.dataPointer()) + destination.originOffset();
}

void requireFrame(std::string_view what, std::int64_t t, std::int64_t frames) {
  if (t < 0 || t >= frames) {
    throw errors::unreadableArray(what, "no frame " + std::to_string(t) + " among " + std::to_string(frames));
  }
}

float* floatsOf(MLMultiArray& array) { return static_cast<float*>(array.dataPointer()); }

}  // namespace

FloatElements::FloatElements(const MLMultiArray& array, std::string_view what)
    : array_(array),
      origin_(originOf(requireFloats(array, what))),
      contiguous_(array.isContiguous()),
      half_(array.dataType() == MLMultiArrayDataType::float16) {}

float FloatElements::operator[](std::int64_t index) const {
  if (contiguous_) return read(static_cast<const char*>(origin_), index, half_);
  return read(static_cast<const char*>(array_.dataPointer()), array_.offsetOfLinearIndex(index), half_);
}

std::int64_t FloatElements::argmax() const {
  const std::int64_t n = count();
  if (n < 1) throw errors::unreadableArray("logits", "no scores to choose from");
  if (contiguous_ && !half_) {
    // The decoder's hot path, once per decode step: the largest value over independent
    // lanes (no chain of dependent comparisons, so the compiler vectorises it), then the
    // first index holding it. NaN fails every comparison, so it is never the maximum.
    const float* values = static_cast<const float*>(origin_);
    constexpr std::int64_t lanes = 8;
    float lane[lanes];
    std::fill(lane, lane + lanes, -std::numeric_limits<float>::infinity());
    std::int64_t i = 0;
    for (; i + lanes <= n; i += lanes) {
      for (std::int64_t k = 0; k < lanes; ++k) lane[k] = values[i + k] > lane[k] ? values[i + k] : lane[k];
    }
    float largest = -std::numeric_limits<float>::infinity();
    for (; i < n; ++i) largest = values[i] > largest ? values[i] : largest;
    for (const float value : lane) largest = value > largest ? value : largest;
    for (std::int64_t index = 0; index < n; ++index) {
      if (values[index] == largest) return index;
    }
    return 0;  // every score is NaN
  }
  std::int64_t best = -1;
  float bestValue = 0;
  const auto* base = static_cast<const char*>(array_.dataPointer());
  const std::int64_t stride = array_.strides().back();
  array_.forEachRun(0, n, [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
    for (std::int64_t k = 0; k < length; ++k) {
      const float value = read(base, offset + k * stride, half_);
      if (std::isnan(value)) continue;
      if (best < 0 || value > bestValue) {
        best = first + k;
        bestValue = value;
      }
    }
  });
  return best < 0 ? 0 : best;
}

std::shared_ptr<MLMultiArray> prependMelCachePure(const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                                                  std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                  std::int64_t preEncodeCache) {
  if (melFeatures < 1 || preEncodeCache < 0 || preEncodeCache >= totalMelFrames) {
    throw errors::unreadableArray("mel", "no encoder input of " + std::to_string(totalMelFrames) + " frames with " +
                                             std::to_string(preEncodeCache) + " carried and " +
                                             std::to_string(melFeatures) + " bands");
  }
  const Plane chunk = planeOf(chunkMel, "chunk mel");
  if (chunk.rows != melFeatures) {
    throw errors::unreadableArray("chunk mel", std::to_string(chunk.rows) + " bands, the encoder takes " +
                                                   std::to_string(melFeatures));
  }
  std::optional<Plane> cache;
  if (melCache) {
    cache = planeOf(*melCache, "mel cache");
    if (cache->rows != melFeatures) {
      throw errors::unreadableArray("mel cache", std::to_string(cache->rows) + " bands, the encoder takes " +
                                                     std::to_string(melFeatures));
    }
  }
  auto input = MLMultiArray::make({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);  // zeros
  float* values = floatsOf(*input);
  const std::int64_t carried = cache ? std::min(cache->columns, preEncodeCache) : 0;
  const std::int64_t taken = std::min(totalMelFrames - preEncodeCache, chunk.columns);
  for (std::int64_t band = 0; band < melFeatures; ++band) {
    float* row = values + band * totalMelFrames;
    if (carried > 0) cache->copyRow(band, 0, carried, row);
    chunk.copyRow(band, 0, taken, row + preEncodeCache);
  }
  return input;
}

std::shared_ptr<MLMultiArray> extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                  std::int64_t preEncodeCache) {
  const Plane chunk = planeOf(chunkMel, "chunk mel");
  if (chunk.rows != melFeatures || preEncodeCache < 0) {
    throw errors::unreadableArray("chunk mel", std::to_string(chunk.rows) + " bands, the encoder takes " +
                                                   std::to_string(melFeatures));
  }
  const std::int64_t kept = std::min(chunk.columns, preEncodeCache);
  auto cache = MLMultiArray::make({1, melFeatures, kept}, MLMultiArrayDataType::float32);
  for (std::int64_t band = 0; band < melFeatures; ++band) {
    chunk.copyRow(band, chunk.columns - kept, kept, floatsOf(*cache) + band * kept);
  }
  return cache;
}

std::shared_ptr<MLMultiArray> sliceDecoderOutput(const MLMultiArray& decoderOut) {
  const Plane output = planeOf(decoderOut, "decoder_out");
  requireFrame("decoder_out", 0, output.columns);
  auto step = MLMultiArray::make({1, output.rows, 1}, MLMultiArrayDataType::float32);
  output.copyColumn(0, floatsOf(*step));
  return step;
}

void fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded, std::int64_t t) {
  const Plane frames = planeOf(encoded, "encoded");
  requireFrame("encoded", t, frames.columns);
  frames.copyColumn(t, destinationOf(destination, frames.rows, "encoder step"));
}

std::shared_ptr<MLMultiArray> extractEncoderStep(const MLMultiArray& encoded, std::int64_t t) {
  const Plane frames = planeOf(encoded, "encoded");
  requireFrame("encoded", t, frames.columns);
  auto step = MLMultiArray::make({1, frames.rows, 1}, MLMultiArrayDataType::float32);
  frames.copyColumn(t, floatsOf(*step));
  return step;
}

void fillEncoderProjStep(MLMultiArray& destination, const MLMultiArray& encoderProj, std::int64_t t) {
  const Plane frames = planeOf(encoderProj, "encoder_proj");
  requireFrame("encoder_proj", t, frames.rows);
  frames.copyRow(t, 0, frames.columns, destinationOf(destination, frames.columns, "projected encoder step"));
}

std::shared_ptr<MLMultiArray> extractEncoderProjStep(const MLMultiArray& encoderProj, std::int64_t t) {
  const Plane frames = planeOf(encoderProj, "encoder_proj");
  requireFrame("encoder_proj", t, frames.rows);
  auto step = MLMultiArray::make({1, 1, frames.columns}, MLMultiArrayDataType::float32);
  frames.copyRow(t, 0, frames.columns, floatsOf(*step));
  return step;
}

}  // namespace quenvox::NemotronMultilingualKernels
