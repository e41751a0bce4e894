/*
 * Builds the one input object a stream reuses for every model call. The constructor allocates the
 * mel and mask arrays and an aligned probability array, and then binds the prediction options'
 * outputs. "probs" is bound to outputProbs, and each state output is bound to the array behind the
 * state input of the same name. refreshOutputBackings runs after construction and after every
 * setState, so the bindings always follow the current state's arrays. loadInputs fills the dense
 * inputs before each call, and featureValue answers the runtime by name from those same arrays.
 */
#include "Quenvox/Diarizer/LS-EEND/LSEENDInput.hpp"

#include <algorithm>

#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDTable.hpp"
#include "Quenvox/Shared/ANEMemoryUtils.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(MLMultiArray::make({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32)),
      decoderMask_(MLMultiArray::make({metadata.chunkSize}, MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
  // Binding needs both outputProbs_ and state_ to exist, so it comes last.
  refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
  state_ = std::move(state);
  refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
  auto& backings = predictionOptions_.outputBackings;
  // Clearing first drops any binding to a replaced state's arrays before the current ones are
  // added.
  backings.clear();
  backings.emplace(LSEENDTable::probs, outputProbs_);
  const auto arrays = state_.arrays();
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    // Pairs arrays()[i] with stateInputs[i] by index, so both must keep the same order; for
    // example, "enc_kv" plus "_new" binds "enc_kv_new" to encRetKv.
    backings.emplace(std::string(LSEENDTable::stateInputs[i]) + std::string(LSEENDTable::stateOutputSuffix), arrays[i]);
  }
}

void LSEENDInput::copyInto(std::span<const float> values, MLMultiArray& array) {
  // Compares element counts only; with chunkSize 8, a mask of 7 values throws before anything is
  // written.
  if (static_cast<std::int64_t>(values.size()) != array.count()) {
    throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                        " expected=" + std::to_string(array.count()));
  }
  // Writes contiguously from the data pointer, so the target array must be dense.
  std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmup) {
  // The mask goes first. If the mask is the wrong size, nothing changes; if only the features are,
  // the new mask stays but the features and warmupFrames keep their old values.
  copyInto(decoderMask, *decoderMask_);
  copyInto(melFeatures, *melFeatures_);
  // Counts zeros anywhere in the mask: for example, a mask of [0, 0, 1, 1] gives a warm-up of 2.
  warmupFrames = warmup ? *warmup : std::count(decoderMask.begin(), decoderMask.end(), 0.0f);
}

std::set<std::string> LSEENDInput::featureNames() const {
  std::set<std::string> names{std::string(LSEENDTable::features), std::string(LSEENDTable::validMask)};
  for (const auto name : LSEENDTable::stateInputs) names.emplace(name);
  return names;
}

std::optional<platform::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
  if (name == LSEENDTable::features) return platform::MLFeatureValue(melFeatures_);
  if (name == LSEENDTable::validMask) return platform::MLFeatureValue(decoderMask_);
  const auto arrays = state_.arrays();
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    // Any name not matched here yields no value.
    if (name == LSEENDTable::stateInputs[i]) return platform::MLFeatureValue(arrays[i]);
  }
  return std::nullopt;
}

}  // namespace quenvox
