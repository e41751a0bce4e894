/*
 * Converts between flat value lists and runtime model arrays. Inputs go through one template that
 * checks the value count against the product of the shape, then makes the array and copies the
 * bytes in. extractFloats reads an output back as row-major float32. Contiguous arrays with no
 * offset are read in one pass per element type; any other array is read element by element through
 * the runtime's value accessor.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2ShapeText.hpp"

namespace quenvox::StyleTTS2MultiArray {

namespace {

template <class T>
std::shared_ptr<platform::MLMultiArray> make(std::span<const T> values, const std::vector<std::int64_t>& shape,
                                             platform::MLMultiArrayDataType type) {
  // A scalar is made as a one-element array of shape [1].
  std::vector<std::int64_t> dims = shape.empty() ? std::vector<std::int64_t>{1} : shape;
  std::int64_t count = 1;
  bool fits = true;
  for (const std::int64_t d : dims) {
    // Checks the division before multiplying, so the running product cannot overflow. A zero
    // dimension makes the count 0 and skips the division.
    if (d < 0 || (d != 0 && count > std::numeric_limits<std::int64_t>::max() / d)) {
      fits = false;
      break;
    }
    count *= d;
  }
  if (!fits || count != static_cast<std::int64_t>(values.size())) {
    // The message shows the shape as the caller gave it, so an empty shape is listed empty.
    throw StyleTTS2Error::invalidTensorShape("model_array", StyleTTS2ShapeText::list(shape),
                                             std::to_string(values.size()) + " values");
  }
  auto array = platform::MLMultiArray::make(std::move(dims), type);
  // The values are copied byte for byte into the new array. Empty input skips the copy, so no null
  // data pointer reaches memcpy.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

}  // namespace

std::shared_ptr<platform::MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
  return make(values, shape, platform::MLMultiArrayDataType::float32);
}

std::shared_ptr<platform::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                  const std::vector<std::int64_t>& shape) {
  return make(values, shape, platform::MLMultiArrayDataType::int32);
}

std::vector<float> extractFloats(const platform::MLMultiArray& array) {
  const auto count = static_cast<std::size_t>(array.count());
  std::vector<float> out(count);
  if (count == 0) return out;
  // Padded, strided or offset storage cannot be read as one block, so each row-major element is
  // read through the array's indexing.
  if (!array.isContiguous() || array.originOffset() != 0) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return out;
  }
  const void* data = array.dataPointer();
  switch (array.dataType()) {
    case platform::MLMultiArrayDataType::float32: std::memcpy(out.data(), data, count * sizeof(float)); break;
    // Half floats are widened by the platform converter in one pass.
    case platform::MLMultiArrayDataType::float16:
      platform::Float16::toFloats(static_cast<const std::uint16_t*>(data), out.data(), count);
      break;
    case platform::MLMultiArrayDataType::float64: {
      const auto* source = static_cast<const double*>(data);
      std::transform(source, source + count, out.begin(), [](double v) { return static_cast<float>(v); });
      break;
    }
    case platform::MLMultiArrayDataType::int32: {
      const auto* source = static_cast<const std::int32_t*>(data);
      std::transform(source, source + count, out.begin(), [](std::int32_t v) { return static_cast<float>(v); });
      break;
    }
  }
  return out;
}

std::vector<std::int64_t> shape(const platform::MLMultiArray& array) { return array.shape(); }

}  // namespace quenvox::StyleTTS2MultiArray
