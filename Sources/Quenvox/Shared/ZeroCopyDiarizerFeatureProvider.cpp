/*
 * Builds feature providers for the diarizers. One way copies a named output of a source model
 * under a new input name, alongside extra features. The other makes one provider for each waveform
 * and mask pair. Both store their values in the base class's name-to-value map.
 */
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace quenvox {

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::MLFeatureProvider& source, const std::string& outputName, const std::string& inputName,
    const std::map<std::string, platform::MLFeatureValue>& additionalFeatures) {
  auto value = source.featureValue(outputName);
  if (!value) return nullptr;
  // The caller's map is copied and left unchanged. insert_or_assign lets the chained value replace
  // an additional feature with the same name.
  auto features = additionalFeatures;
  features.insert_or_assign(inputName, *value);
  return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(features));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::MLMultiArray>>& masks) {
  std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
  // Items beyond the shorter list are ignored, so 3 waveforms and 2 masks give 2 providers.
  const std::size_t count = std::min(waveforms.size(), masks.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The names "waveform" and "mask" are the input names the diarizer model is given.
    providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, platform::MLFeatureValue>{
        {"waveform", platform::MLFeatureValue(waveforms[i])}, {"mask", platform::MLFeatureValue(masks[i])}}));
  }
  return providers;
}

}  // namespace quenvox
