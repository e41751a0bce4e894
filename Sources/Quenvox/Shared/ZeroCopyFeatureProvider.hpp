#pragma once

// Feature providers over a plain map of names to values, so one model's output value reaches
// the next model as an input under another name without copying the array behind it.

#include <map>
#include <memory>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"

namespace quenvox {

class ZeroCopyFeatureProvider : public platform::MLFeatureProvider {
 public:
  explicit ZeroCopyFeatureProvider(std::map<std::string, platform::MLFeatureValue> features);

  std::set<std::string> featureNames() const override;
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;
  const std::map<std::string, platform::MLFeatureValue>& features() const { return features_; }

  // A provider whose only feature is the source's `outputName` value under `inputName`, or
  // null when the source has no such value.
  static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::MLFeatureProvider& source,
                                                        const std::string& outputName, const std::string& inputName);

 private:
  std::map<std::string, platform::MLFeatureValue> features_;
};

}  // namespace quenvox
