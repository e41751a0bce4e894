/*
 * Checks a value against its declaration in a fixed order: the feature type first, then, for
 * constrained arrays, the element type, then the rank and each dimension. The first failure found
 * becomes the message.
 */
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"

namespace platform {

// For example, {1, 80, -1} gives "(1, 80, -1)", and an empty shape gives "()".
std::string describeShape(const std::vector<std::int64_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + ")";
}

std::optional<std::string> MLFeatureDescription::mismatch(const MLFeatureValue& value) const {
  // Built only for a mismatch: a fitting value costs no allocation.
  const auto subject = [this] { return "feature \"" + name + "\""; };
  if (value.type() != type) {
    return subject() + " expects a " + std::string(platform::name(type)) + " value, got " +
           std::string(platform::name(value.type()));
  }
  // Once the type matches, non-array features and arrays without a constraint fit. An array-typed
  // value is never null, so the dereference below needs no check.
  if (type != MLFeatureType::multiArray || !multiArrayConstraint) return std::nullopt;
  const auto& array = *value.multiArrayValue();
  const auto& expected = *multiArrayConstraint;
  if (array.dataType() != expected.dataType) {
    return subject() + " expects " + std::string(platform::name(expected.dataType)) + " elements, got " +
           std::string(platform::name(array.dataType()));
  }
  // The rank must match before any dimension is compared. A -1 dimension accepts any size, so {1,
  // -1} fits an array of shape (1, 7).
  bool fits = array.shape().size() == expected.shape.size();
  for (std::size_t i = 0; fits && i < expected.shape.size(); ++i) {
    fits = expected.shape[i] < 0 || expected.shape[i] == array.shape()[i];
  }
  if (!fits) {
    return subject() + " expects shape " + describeShape(expected.shape) + ", got " + describeShape(array.shape());
  }
  return std::nullopt;
}

}  // namespace platform
