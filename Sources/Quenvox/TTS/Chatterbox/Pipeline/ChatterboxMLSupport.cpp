/*
 * Converts model arrays to plain float lists and writes a prefill's key/value caches into a decode
 * model's state. floatBuffer works row by row, so padded outer strides are skipped. arrayOutput
 * and int32Scalar wrap the common output lookup and scalar input. seedState splits each flat cache
 * into per-layer slices and hands each one to writeLayer, which converts it to float16 in the
 * target's own layout.
 */
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

namespace quenvox::ChatterboxMLSupport {

using platform::MLMultiArrayDataType;

std::vector<float> floatBuffer(const platform::MLMultiArray& array) {
  std::vector<float> values;
  floatBuffer(array, values);
  return values;
}

void floatBuffer(const platform::MLMultiArray& array, std::vector<float>& values) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  // Rows can be copied as runs only when their elements sit next to each other; strides such as
  // [4, 2] are refused.
  if (strides.empty() || strides.back() != 1) {
    throw ChatterboxError::processingFailed(fmt::format("innermost stride [{}] unsupported", fmt::join(strides, ", ")));
  }
  const auto type = array.dataType();
  if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
    throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " + std::to_string(platform::rawValue(type)));
  }
  const std::int64_t count = array.count();
  const std::int64_t width = shape.empty() ? 1 : shape.back();
  // Shape {2, 3} gives width 3 and 2 rows. An empty shape counts as one column, and the max keeps
  // a zero width from dividing.
  const std::int64_t rows = count / std::max<std::int64_t>(width, 1);
  values.resize(static_cast<std::size_t>(count));
  for (std::int64_t row = 0; row < rows; ++row) {
    // The row's first element, reached through the outer strides (padding included).
    const std::int64_t offset = array.offsetOfLinearIndex(row * width);
    float* destination = values.data() + row * width;
    if (type == MLMultiArrayDataType::float16) {
      platform::Float16::toFloats(static_cast<const std::uint16_t*>(array.dataPointer()) + offset, destination,
                                  static_cast<std::size_t>(width));
    } else {
      std::copy_n(static_cast<const float*>(array.dataPointer()) + offset, width, destination);
    }
  }
}

std::shared_ptr<platform::MLMultiArray> arrayOutput(const platform::MLFeatureProvider& outputs, const char* name) {
  const auto value = outputs.featureValue(name);
  // A missing name and a non-array output both yield null; callers turn that into their own error.
  if (!value || value->type() != platform::MLFeatureType::multiArray) return nullptr;
  return value->multiArrayValue();
}

std::shared_ptr<platform::MLMultiArray> int32Scalar(std::int32_t value) {
  auto array = platform::MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

namespace {

void writeLayer(const platform::MLState& state, const std::string& name, const float* source,
                std::int64_t layerElements) {
  const auto target = state.multiArray(name);
  if (!target || target->dataPointer() == nullptr || target->dataType() != MLMultiArrayDataType::float16 ||
      target->count() < layerElements) {
    throw ChatterboxError::processingFailed("state " + name + " offers no float16 memory for " +
                                            std::to_string(layerElements) + " values");
  }
  auto* memory = static_cast<std::uint16_t*>(target->dataPointer());
  // A contiguous target takes the whole layer in one conversion.
  if (target->isContiguous()) {
    platform::Float16::fromFloats(source, memory, static_cast<std::size_t>(layerElements));
    return;
  }
  const std::int64_t stride = target->strides().back();
  // Otherwise, each run gives its offset into the memory, its first index into source and its
  // length; an innermost stride other than 1 is stepped one element at a time.
  target->forEachRun(0, layerElements, [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
    if (stride == 1) {
      platform::Float16::fromFloats(source + first, memory + offset, static_cast<std::size_t>(length));
    } else {
      for (std::int64_t k = 0; k < length; ++k) memory[offset + k * stride] = platform::Float16::fromFloat(source[first + k]);
    }
  });
}

}  // namespace

void seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV,
               int layerCount, std::int64_t layerElements) {
  const auto keys = floatBuffer(kvK);
  const auto values = floatBuffer(kvV);
  // Negative counts are treated as 0, so they need nothing and seed nothing.
  const auto needed = static_cast<std::size_t>(std::max(layerCount, 0)) * static_cast<std::size_t>(std::max<std::int64_t>(layerElements, 0));
  if (keys.size() < needed || values.size() < needed) {
    throw ChatterboxError::processingFailed(fmt::format("key/value caches of {} and {} values cannot seed {} layers of {}",
                                                        keys.size(), values.size(), layerCount, layerElements));
  }
  for (int layer = 0; layer < layerCount; ++layer) {
    // Layer i reads the slice that starts at i × layerElements: with 1024 elements per layer,
    // layer 1 takes values 1024 to 2047 of each cache.
    const std::int64_t start = layer * layerElements;
    writeLayer(state, "kv_k_" + std::to_string(layer), keys.data() + start, layerElements);
    writeLayer(state, "kv_v_" + std::to_string(layer), values.data() + start, layerElements);
  }
}

}  // namespace quenvox::ChatterboxMLSupport
