/*
 * A feature provider backed by a name-to-value map taken at construction. featureNames and
 * featureValue answer from that map alone. chain builds a one-entry provider from another
 * provider's output.
 */
#include "Quenvox/Shared/ZeroCopyFeatureProvider.hpp"

namespace quenvox {

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, platform::MLFeatureValue> features)
    : features_(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
  std::set<std::string> names;
  // Map keys are unique and sorted, so the set has the same order and size.
  for (const auto& entry : features_) names.insert(entry.first);
  return names;
}

std::optional<platform::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& featureName) const {
  const auto found = features_.find(featureName);
  // An unknown name gives an empty result rather than an error; chain in both provider classes
  // turns an empty result into null.
  if (found == features_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::MLFeatureProvider& source,
                                                                        const std::string& outputName,
                                                                        const std::string& inputName) {
  auto value = source.featureValue(outputName);
  // Null tells the caller the source had no such output.
  if (!value) return nullptr;
  return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, platform::MLFeatureValue>{{inputName, *value}});
}

}  // namespace quenvox
