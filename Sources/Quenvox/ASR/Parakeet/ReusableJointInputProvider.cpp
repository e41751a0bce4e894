/*
 * Serves the joint model's two inputs from arrays held for the provider's lifetime, so a decode
 * refills those arrays and runs the joint again with the same provider.
 */
#include "Quenvox/ASR/Parakeet/ReusableJointInputProvider.hpp"

#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"

namespace quenvox {

std::set<std::string> ReusableJointInputProvider::featureNames() const {
  return {ParakeetModelTable::encoderStep, ParakeetModelTable::decoderStep};
}

std::optional<platform::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& featureName) const {
  if (featureName == ParakeetModelTable::encoderStep) return platform::MLFeatureValue(encoderStep_);
  if (featureName == ParakeetModelTable::decoderStep) return platform::MLFeatureValue(decoderStep_);
  // Names are compared exactly; any other name gets no value.
  return std::nullopt;
}

}  // namespace quenvox
