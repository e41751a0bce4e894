#pragma once

// The joint model's inputs: the same two step arrays at every step of a decode, so no input
// is built per step.

#include <memory>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"

namespace quenvox {

class ReusableJointInputProvider : public platform::MLFeatureProvider {
 public:
  ReusableJointInputProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                             std::shared_ptr<platform::MLMultiArray> decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

  // {"encoder_step", "decoder_step"}.
  std::set<std::string> featureNames() const override;
  // A value over the encoder or decoder step array; nothing for any other name.
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;

  const std::shared_ptr<platform::MLMultiArray>& encoderStep() const { return encoderStep_; }
  const std::shared_ptr<platform::MLMultiArray>& decoderStep() const { return decoderStep_; }

 private:
  std::shared_ptr<platform::MLMultiArray> encoderStep_;
  std::shared_ptr<platform::MLMultiArray> decoderStep_;
};

}  // namespace quenvox
