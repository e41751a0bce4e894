#pragma once

// The input of one LS-EEND model call, reused for every chunk of a stream: the mel features,
// the decoder mask, the recurrent state, and the prediction options that bind the outputs to
// storage of their own: "probs" to outputProbs and every state output ("enc_kv_new", ...) to
// the very state array that feeds its input, so the state advances in place. The runtime reads
// every input before it writes an output bound to an input's memory.

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDState.hpp"

namespace quenvox {

class LSEENDInput : public platform::MLFeatureProvider {
 public:
  // A zero state unless one is given. Throws the allocator's error.
  explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

  const LSEENDState& state() const { return state_; }
  // Binds the outputs to the new state's arrays.
  void setState(LSEENDState state);

  const std::shared_ptr<platform::MLMultiArray>& melFeatures() const { return melFeatures_; }  // [1, melFrames, nMels]
  const std::shared_ptr<platform::MLMultiArray>& decoderMask() const { return decoderMask_; }  // [chunkSize]
  const std::shared_ptr<platform::MLMultiArray>& outputProbs() const { return outputProbs_; }  // [1, chunkSize, maxSpeakers]
  const platform::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
  // Leading output frames of the next call that are dropped when reading the probabilities.
  std::int64_t warmupFrames = 0;

  // Copies the mask, then the features (each must hold exactly its array's element count, else
  // LSEENDError::invalidInputSize); the warm-up count is the given one or the mask's zeros.
  void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                  std::optional<std::int64_t> warmupFrames = std::nullopt);
  // Writes `values` into a dense input array after the same size check.
  static void copyInto(std::span<const float> values, platform::MLMultiArray& array);
  void resetState() const { state_.reset(); }

  std::set<std::string> featureNames() const override;
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;

 private:
  void refreshOutputBackings();

  LSEENDState state_;
  std::shared_ptr<platform::MLMultiArray> melFeatures_, decoderMask_, outputProbs_;
  platform::MLPredictionOptions predictionOptions_;
};

}  // namespace quenvox
