#pragma once

#include <map>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"

namespace platform {

// A feature provider over a map of names to values (the values share their arrays).
class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);

  std::set<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
  const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

 private:
  std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace platform
