/*
 * Implements the input providers of the unified encoder, prediction network and joint. Each
 * constructor wraps its arrays as feature values. featureNames returns a set built once from the
 * constants. featureValue chooses a value from the name's length or first letter alone, so a name
 * outside the set still gets one of the values rather than none.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"

namespace quenvox {

namespace constants = UnifiedConstants;
using platform::MLFeatureValue;
using platform::MLMultiArray;

namespace {

// Copies the views into owned strings; a repeated name becomes a single entry.
std::set<std::string> nameSet(std::initializer_list<std::string_view> names) {
  std::set<std::string> set;
  for (const auto name : names) set.emplace(name);
  return set;
}

}  // namespace

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<MLMultiArray> mel,
                                                             std::shared_ptr<MLMultiArray> melLength)
    : mel_(std::move(mel)), melLength_(std::move(melLength)) {}

std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const {
  // Built once on the first call, with thread-safe static initialisation, and copied out on each
  // call.
  static const auto names = nameSet({constants::melInput, constants::melLengthInput});
  return names;
}

std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& featureName) const {
  // "mel" is the only 3-character name; "mel_length" (10 characters) and any other name get the
  // length.
  return featureName.size() == 3 ? mel_ : melLength_;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<MLMultiArray> hIn,
                                                             std::shared_ptr<MLMultiArray> cIn,
                                                             std::shared_ptr<MLMultiArray> targets,
                                                             std::shared_ptr<MLMultiArray> targetLength)
    : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
  static const auto names = nameSet(
      {constants::targetsInput, constants::targetLengthInput, constants::hiddenInput, constants::cellInput});
  return names;
}

std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& featureName) const {
  // "targets" has 7 characters and "h_in" and "c_in" have 4; "target_length" (13) falls through to
  // the default.
  switch (featureName.size()) {
    case 7: return targets_;
    case 4: return featureName.front() == 'h' ? hIn_ : cIn_;
    default: return targetLength_;
  }
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                                         std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const {
  static const auto names = nameSet({constants::encoderStepInput, constants::decoderStepInput});
  return names;
}

std::optional<MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(const std::string& featureName) const {
  // The empty check keeps front() off an empty string; an empty name gets the decoder step.
  return !featureName.empty() && featureName.front() == 'e' ? encoderStep_ : decoderStep_;
}

}  // namespace quenvox
