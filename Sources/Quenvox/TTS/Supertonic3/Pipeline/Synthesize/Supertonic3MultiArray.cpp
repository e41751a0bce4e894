/*
 * Copies flat float and int32 lists into new model arrays of a given shape, and reads any model
 * array back as a flat float list. Both builders share one template, which checks the shape's
 * element count against the list length before anything is allocated. A mismatch therefore
 * surfaces as invalidTensorShape, naming the builder's stage.
 */
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include <cstring>
#include <limits>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox::Supertonic3MultiArray {

namespace {

template <class T>
std::shared_ptr<platform::MLMultiArray> make(std::span<const T> values, const std::vector<std::int64_t>& shape,
                                             platform::MLMultiArrayDataType type, const char* stage) {
  std::int64_t product = 1;
  bool fits = true;
  for (const auto dim : shape) {
    // Before each multiply, a positive dim that would push the product past INT64_MAX marks the
    // shape as unfillable, and so does a negative dim. A zero dim passes and makes the product 0,
    // which only an empty list matches.
    if (dim < 0 || (dim != 0 && product > std::numeric_limits<std::int64_t>::max() / dim)) {
      fits = false;
      break;
    }
    product *= dim;
  }
  // Example: shape {2, 3} with 5 values gives product 6 ≠ 5, so the error expects "6 (shape [2,
  // 3])" and got "5". When fits is false, the printed product is the partial one reached before
  // the failing dim.
  if (!fits || product != static_cast<std::int64_t>(values.size())) {
    throw Supertonic3Error::invalidTensorShape(stage, std::to_string(product) + " (shape " + bracketedList(shape) + ")",
                                               std::to_string(values.size()));
  }
  // An empty shape leaves the product at 1, so exactly one value is accepted, and it is stored in
  // an array of shape [1].
  auto array = platform::MLMultiArray::make(shape.empty() ? std::vector<std::int64_t>{1} : shape, type);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

}  // namespace

std::shared_ptr<platform::MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
  return make(values, shape, platform::MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<platform::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                  const std::vector<std::int64_t>& shape) {
  return make(values, shape, platform::MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const platform::MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  // Only contiguous arrays that start at offset 0 and hold float32 or float16 take the bulk copy.
  // Every other layout or type falls through to the element-by-element loop below.
  if (array.isContiguous() && array.originOffset() == 0) {
    switch (array.dataType()) {
      case platform::MLMultiArrayDataType::float32:
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
      case platform::MLMultiArrayDataType::float16:
        platform::Float16::toFloats(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), values.size());
        return values;
      default: break;
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  return values;
}

}  // namespace quenvox::Supertonic3MultiArray
