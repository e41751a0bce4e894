/*
 * Answers feature lookups from a map the provider owns, moved in at construction and never changed
 * afterwards, so names come back in the map's sorted order.
 */
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"

namespace platform {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& entry : dictionary_) names.insert(entry.first);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& featureName) const {
  const auto found = dictionary_.find(featureName);
  if (found == dictionary_.end()) return std::nullopt;
  // A copy of the stored value, whose array, if any, stays shared with the map's entry.
  return found->second;
}

}  // namespace platform
