#include "Platform/NeuralRuntime/MLFeatureValue.hpp"

#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace platform {

std::string_view name(MLFeatureType type) {
  switch (type) {
    case MLFeatureType::int64: return "int64";
    case MLFeatureType::float64: return "double";
    case MLFeatureType::string: return "string";
    case MLFeatureType::multiArray: return "multiArray";
  }
  return "multiArray";
}

std::optional<MLFeatureType> featureType(std::string_view text) {
  for (auto type : {MLFeatureType::int64, MLFeatureType::float64, MLFeatureType::string, MLFeatureType::multiArray}) {
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : storage_(std::move(multiArray)) {
  if (!std::get<std::shared_ptr<MLMultiArray>>(storage_)) {
    throw MLModelError(MLModelError::Code::featureType, "a feature value needs an array, not null");
  }
}

MLFeatureValue MLFeatureValue::withInt64(std::int64_t value) { return MLFeatureValue(Storage(value)); }
MLFeatureValue MLFeatureValue::withDouble(double value) { return MLFeatureValue(Storage(value)); }
MLFeatureValue MLFeatureValue::withString(std::string value) { return MLFeatureValue(Storage(std::move(value))); }

MLFeatureType MLFeatureValue::type() const {
  switch (storage_.index()) {
    case 0: return MLFeatureType::int64;
    case 1: return MLFeatureType::float64;
    case 2: return MLFeatureType::string;
    default: return MLFeatureType::multiArray;
  }
}

std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const {
  const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&storage_);
  return array ? *array : nullptr;
}

std::int64_t MLFeatureValue::int64Value() const {
  const auto* value = std::get_if<std::int64_t>(&storage_);
  return value ? *value : 0;
}

double MLFeatureValue::doubleValue() const {
  if (const auto* value = std::get_if<double>(&storage_)) return *value;
  if (const auto* value = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*value);
  return 0;
}

std::string MLFeatureValue::stringValue() const {
  const auto* value = std::get_if<std::string>(&storage_);
  return value ? *value : std::string();
}

}  // namespace platform
