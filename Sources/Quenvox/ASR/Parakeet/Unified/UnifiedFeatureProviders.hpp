#pragma once

// The inputs of the three unified models, one small immutable provider per model. Each holds
// one value per input and picks it by the requested name's length and first character: the
// runtime asks only for the names of the set, so no whole-name comparison is needed.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"

namespace quenvox {

// "mel", "mel_length".
class UnifiedEncoderFeatureProvider final : public platform::MLFeatureProvider {
 public:
  UnifiedEncoderFeatureProvider(std::shared_ptr<platform::MLMultiArray> mel,
                                std::shared_ptr<platform::MLMultiArray> melLength);
  std::set<std::string> featureNames() const override;
  // A name of 3 characters gives the mel frames; any other the length.
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;

 private:
  platform::MLFeatureValue mel_;
  platform::MLFeatureValue melLength_;
};

// "targets", "target_length", "h_in", "c_in".
class UnifiedDecoderFeatureProvider final : public platform::MLFeatureProvider {
 public:
  UnifiedDecoderFeatureProvider(std::shared_ptr<platform::MLMultiArray> hIn, std::shared_ptr<platform::MLMultiArray> cIn,
                                std::shared_ptr<platform::MLMultiArray> targets,
                                std::shared_ptr<platform::MLMultiArray> targetLength);
  std::set<std::string> featureNames() const override;
  // 7 characters: the targets; 4: the hidden state when it starts with "h", else the cell
  // state; any other length: the target length.
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;

 private:
  platform::MLFeatureValue hIn_;
  platform::MLFeatureValue cIn_;
  platform::MLFeatureValue targets_;
  platform::MLFeatureValue targetLength_;
};

// "encoder_step", "decoder_step".
class UnifiedJointDecisionFeatureProvider final : public platform::MLFeatureProvider {
 public:
  UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                                      std::shared_ptr<platform::MLMultiArray> decoderStep);
  std::set<std::string> featureNames() const override;
  // First character "e": the encoder frame; anything else the prediction-network output.
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;

 private:
  platform::MLFeatureValue encoderStep_;
  platform::MLFeatureValue decoderStep_;
};

}  // namespace quenvox
