#pragma once

// One named input or output of a model: an integer, a double, a text or a multi-dimensional
// array. Copies share the array (no element is copied).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace platform {

enum class MLFeatureType { int64, float64, string, multiArray };

// "int64", "double", "string", "multiArray" (the names bundle manifests use).
std::string_view name(MLFeatureType type);
std::optional<MLFeatureType> featureType(std::string_view name);

class MLFeatureValue {
 public:
  explicit MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);
  static MLFeatureValue withInt64(std::int64_t value);
  static MLFeatureValue withDouble(double value);
  static MLFeatureValue withString(std::string value);

  MLFeatureType type() const;
  // The array, or null when the value is not an array.
  std::shared_ptr<MLMultiArray> multiArrayValue() const;
  std::int64_t int64Value() const;    // 0 unless the value is an integer
  double doubleValue() const;         // the number (integers converted), 0 for others
  std::string stringValue() const;    // empty unless the value is a text

 private:
  explicit MLFeatureValue(MLFeatureType type) : type_(type) {}
  MLFeatureType type_;  // which one of the fields below holds the value
  std::int64_t integer_ = 0;
  double number_ = 0;
  std::string text_;
  std::shared_ptr<MLMultiArray> array_;
};

}  // namespace platform
