#pragma once

// The model steps of the token-and-duration decoder: one joint step at one encoder frame,
// the decoder's projection brought into the joint's input layout, and the optional list
// outputs of a model result. Failures of a malformed output or input are
// ASRError::processingFailed; the runtime's own errors pass through.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/ASR/Parakeet/EncoderFrameView.hpp"
#include "Quenvox/ASR/Parakeet/ReusableJointInputProvider.hpp"
#include "Quenvox/ASR/Parakeet/TdtJointDecision.hpp"

namespace quenvox {

struct TdtModelInference {
  // The options of the joint predictions of one decode: its output bindings are the three
  // one-element result arrays, set before a prediction unless they already are.
  platform::MLPredictionOptions predictionOptions;

  // One joint step at frame `timeIndex`: copies the frame into the provider's encoder step
  // (which must be [1, H, 1] float32), touches both step arrays, runs the joint with its
  // three decision outputs written into the given [1, 1, 1] arrays, and reads them (and the
  // top-K lists when asked for).
  TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                    const platform::MLModel& model, const ReusableJointInputProvider& inputProvider,
                                    const std::shared_ptr<platform::MLMultiArray>& tokenIdBacking,
                                    const std::shared_ptr<platform::MLMultiArray>& tokenProbBacking,
                                    const std::shared_ptr<platform::MLMultiArray>& durationBacking, bool needsTopK);

  // Copies a [1, 640, 1] or [1, 1, 640] float32 projection into `destination` ([1, 640, 1]
  // float32, any strides) and returns it, or into a new aligned array when none is given.
  static std::shared_ptr<platform::MLMultiArray> normalizeDecoderProjection(
      const platform::MLMultiArray& projection, const std::shared_ptr<platform::MLMultiArray>& destination = nullptr);

  // The elements of a list output, read through its strides; nothing when the result has no
  // array of that name. Throws for an array of another element type.
  static std::optional<std::vector<int>> extractInt32Array(const platform::MLFeatureProvider& result,
                                                           const std::string& key);
  static std::optional<std::vector<float>> extractFloat32Array(const platform::MLFeatureProvider& result,
                                                               const std::string& key);
};

}  // namespace quenvox
