/*
 * Holds one value under a type tag. Each factory fills only the field its type uses, and the
 * accessors read their field whatever the tag, so asking for the wrong kind gives zero, an empty
 * text or null.
 */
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
  // Reached only for an enum value outside the four cases.
  return "multiArray";
}

std::optional<MLFeatureType> featureType(std::string_view text) {
  // The inverse of name, found by linear search: "double" maps to float64, and unknown text gives
  // nothing.
  for (auto type : {MLFeatureType::int64, MLFeatureType::float64, MLFeatureType::string, MLFeatureType::multiArray}) {
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : type_(MLFeatureType::multiArray) {
  // Refusing null means an array-typed value always holds an array, which mismatch relies on when
  // it dereferences one.
  if (!multiArray) throw MLModelError(MLModelError::Code::featureType, "a feature value needs an array, not null");
  array_ = std::move(multiArray);
}

MLFeatureValue MLFeatureValue::withInt64(std::int64_t value) {
  MLFeatureValue feature(MLFeatureType::int64);
  feature.integer_ = value;
  return feature;
}

MLFeatureValue MLFeatureValue::withDouble(double value) {
  MLFeatureValue feature(MLFeatureType::float64);
  feature.number_ = value;
  return feature;
}

MLFeatureValue MLFeatureValue::withString(std::string value) {
  MLFeatureValue feature(MLFeatureType::string);
  feature.text_ = std::move(value);
  return feature;
}

MLFeatureType MLFeatureValue::type() const { return type_; }

std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const { return array_; }

std::int64_t MLFeatureValue::int64Value() const { return integer_; }

double MLFeatureValue::doubleValue() const {
  // For example, withInt64(3).doubleValue() gives 3.0; strings and arrays give number_'s default
  // of 0.
  return type_ == MLFeatureType::int64 ? static_cast<double>(integer_) : number_;
}

std::string MLFeatureValue::stringValue() const { return text_; }

}  // namespace platform
