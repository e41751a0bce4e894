#pragma once

// What a model declares about one of its inputs, outputs or states.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureValue.hpp"

namespace platform {

// Shape and element type of an array feature. A dimension of -1 accepts any size.
struct MLMultiArrayConstraint {
  std::vector<std::int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  bool isOptional = false;
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // array features only

  // Why `value` does not fit this description, or nothing when it fits. The text names the
  // feature, what it expects and what came.
  std::optional<std::string> mismatch(const MLFeatureValue& value) const;
  bool operator==(const MLFeatureDescription&) const = default;
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
  // The string entries the model's creator stored with it (geometry, versions); absent when
  // the bundle carries none, or carries something other than a map of strings to strings.
  std::optional<std::map<std::string, std::string>> creatorDefinedMetadata;
};

// "(1, 80, -1)".
std::string describeShape(const std::vector<std::int64_t>& shape);

}  // namespace platform
