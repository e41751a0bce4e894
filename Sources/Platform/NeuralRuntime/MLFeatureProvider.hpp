#pragma once

// The input and output interface of a model: a set of feature names and a value per name.

#include <optional>
#include <set>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureValue.hpp"

namespace platform {

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  // The value of a feature, or nothing when the provider has no feature of that name.
  virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;
};

}  // namespace platform
