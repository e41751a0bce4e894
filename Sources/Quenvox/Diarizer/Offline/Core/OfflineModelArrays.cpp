/*
 * Copies float32 model outputs into vectors and looks up output arrays by name. floatValues
 * refuses an array of another element type or size, then copies contiguous storage in one block
 * from its origin offset and reads other layouts element by element.
 */
#include "Quenvox/Diarizer/Offline/Core/OfflineModelArrays.hpp"

#include <cstring>

namespace quenvox::offline {

std::optional<std::vector<float>> floatValues(const platform::MLMultiArray& array, std::int64_t count) {
  // A negative count is refused here, before it could size the vector.
  if (array.dataType() != platform::MLMultiArrayDataType::float32 || array.count() != count || count < 0) {
    return std::nullopt;
  }
  std::vector<float> values(static_cast<std::size_t>(count));
  if (array.isContiguous()) {
    const auto* data = static_cast<const float*>(array.dataPointer()) + array.originOffset();
    std::memcpy(values.data(), data, values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

std::shared_ptr<platform::MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace quenvox::offline
