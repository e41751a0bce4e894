/*
 * Keeps named inputs in fixed slots and answers the feature-provider queries by a linear search
 * over the filled ones. A lookup costs at most six string comparisons and allocates nothing; only
 * featureNames builds a set.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualInputs.hpp"

#include <stdexcept>

namespace quenvox {

NemotronMultilingualInputs::NemotronMultilingualInputs(std::initializer_list<Input> inputs) {
  for (const auto& [name, array] : inputs) add(name, array);
}

void NemotronMultilingualInputs::add(const char* name, std::shared_ptr<platform::MLMultiArray> array) {
  // Checked before the write, so a seventh input throws and the first six stay intact.
  if (count_ == capacity) throw std::length_error("a multilingual Nemotron model takes at most six inputs");
  inputs_[count_++] = {name, std::move(array)};
}

std::set<std::string> NemotronMultilingualInputs::featureNames() const {
  std::set<std::string> names;
  for (std::size_t i = 0; i < count_; ++i) names.emplace(inputs_[i].first);
  return names;
}

std::optional<platform::MLFeatureValue> NemotronMultilingualInputs::featureValue(const std::string& featureName) const {
  for (std::size_t i = 0; i < count_; ++i) {
    // With a repeated name, the slot added first wins.
    if (featureName == inputs_[i].first) return platform::MLFeatureValue(inputs_[i].second);
  }
  return std::nullopt;
}

const platform::MLPredictionOptions& optionsOrDefault(const std::shared_ptr<const platform::MLPredictionOptions>& options) {
  // One default instance, built on first use and shared by every caller that passes no options.
  static const platform::MLPredictionOptions fresh;
  return options ? *options : fresh;
}

}  // namespace quenvox
