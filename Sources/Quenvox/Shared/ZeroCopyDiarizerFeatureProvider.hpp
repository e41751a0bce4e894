#pragma once

#include <vector>

#include "Quenvox/Shared/ZeroCopyFeatureProvider.hpp"

namespace quenvox {

// The diarizers' provider: chaining may add further named inputs, and one provider is built
// per waveform and mask pair.
class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
 public:
  using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

  // The additional features plus the source's `outputName` value under `inputName` (which
  // replaces an additional feature of that name); null when the source lacks the output.
  static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
      const platform::MLFeatureProvider& source, const std::string& outputName, const std::string& inputName,
      const std::map<std::string, platform::MLFeatureValue>& additionalFeatures = {});

  // One provider per pair, as many as the shorter list: features "waveform" and "mask".
  static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
      const std::vector<std::shared_ptr<platform::MLMultiArray>>& waveforms,
      const std::vector<std::shared_ptr<platform::MLMultiArray>>& masks);
};

}  // namespace quenvox
