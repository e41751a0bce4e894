#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"

#include <cmath>
#include <limits>

#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox::StreamingArrays {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> timeStep(const MLMultiArray& source, std::int64_t t, const std::string& what) {
  const auto& shape = source.shape();
  if (shape.size() != 3 || shape[0] != 1) {
    throw ASRError::processingFailed(what + " must be [1, D, T], got " + parakeet::listText(shape));
  }
  if (t < 0 || t >= shape[2]) {
    throw ASRError::processingFailed(what + " has no time step " + std::to_string(t) + " in " +
                                     parakeet::listText(shape));
  }
  const std::int64_t width = shape[1];
  auto step = MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
  auto* target = static_cast<float*>(step->dataPointer());
  if (source.dataType() == MLMultiArrayDataType::float32) {
    const float* origin = static_cast<const float*>(source.dataPointer()) + source.originOffset();
    const auto& strides = source.strides();
    parakeet::stridedCopy(origin + t * strides[2], strides[1], target, 1, width);
  } else {
    for (std::int64_t d = 0; d < width; ++d) target[d] = static_cast<float>(source.value(d * shape[2] + t));
  }
  return step;
}

std::int32_t tokenValue(const MLMultiArray& array, const std::string& what) {
  if (array.count() < 1) throw ASRError::processingFailed(what + " is empty");
  const double value = array.value(0);
  if (!std::isfinite(value) || value != std::floor(value) || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw ASRError::processingFailed(what + " holds no token id: " + std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t argmax(const MLMultiArray& array, const std::string& what) {
  if (array.count() < 1) throw ASRError::processingFailed(what + " is empty");
  std::int64_t best = 0;
  float bestValue = -std::numeric_limits<float>::infinity();
  bool found = false;
  const auto consider = [&](std::int64_t index, float value) {
    if (!found || value > bestValue) {
      if (std::isnan(value)) return;
      best = index;
      bestValue = value;
      found = true;
    }
  };
  if (array.dataType() == MLMultiArrayDataType::float32) {
    const auto* base = static_cast<const float*>(array.dataPointer());
    const std::int64_t stride = array.strides().back();
    array.forEachRun(0, array.count(), [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
      for (std::int64_t k = 0; k < length; ++k) consider(first + k, base[offset + k * stride]);
    });
  } else {
    for (std::int64_t i = 0; i < array.count(); ++i) consider(i, static_cast<float>(array.value(i)));
  }
  return best;
}

std::shared_ptr<MLMultiArray> tokenArray(std::int32_t value) {
  auto array = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

std::shared_ptr<MLMultiArray> lengthArray(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

std::shared_ptr<MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace quenvox::StreamingArrays
