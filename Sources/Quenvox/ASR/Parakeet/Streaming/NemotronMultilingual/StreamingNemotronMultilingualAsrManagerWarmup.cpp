// Warm-up of the multilingual Nemotron recogniser: one prediction with neutral inputs through
// each model the chunk decoder can use, so that the runtime's one-time preparation does not
// delay the first chunk. Results are dropped, failures ignored, and no state is replaced.

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Role = NemotronMultilingualModelRole;

namespace {

// Runs one step; whatever it throws only costs the step.
template <class Step>
void attempt(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

std::shared_ptr<MLMultiArray> zeros(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::warmupModels() {
  NemotronMultilingualModels models;
  StreamState state;
  NemotronMultilingualStreamingConfig config;
  std::int32_t promptId = 0;
  std::int64_t window = 0;
  std::shared_ptr<const platform::MLPredictionOptions> batchedOptions;
  {
    std::lock_guard guard(lock_);
    models = models_;
    state = state_;
    config = config_;
    promptId = currentPromptId_;
    window = jointNoEncProjBatchedK_;
    batchedOptions = predictionOptions_[static_cast<std::size_t>(Role::jointNoEncProjBatched)];
  }
  const auto& encoder = models.model(Role::encoder);
  if (!encoder || !state.cacheChannel || !state.cacheTime || !state.cacheLen || !state.hState || !state.cState) return;

  // The encoder runs on the caches without its model state: a stateful encoder refuses that,
  // which costs nothing but the step.
  attempt([&] {
    encoder->prediction(MLDictionaryFeatureProvider({
        {table::mel, MLFeatureValue(zeros({1, config.melFeatures, config.totalMelFrames}))},
        {table::melLength, MLFeatureValue(StreamingArrays::lengthArray(static_cast<std::int32_t>(config.totalMelFrames)))},
        {table::cacheChannel, MLFeatureValue(state.cacheChannel)},
        {table::cacheTime, MLFeatureValue(state.cacheTime)},
        {table::cacheLen, MLFeatureValue(state.cacheLen)},
        {table::promptId, MLFeatureValue(StreamingArrays::lengthArray(promptId))},
    }));
  });

  std::shared_ptr<MLMultiArray> token, tokenLength, encoderStep;
  try {
    token = StreamingArrays::tokenArray(static_cast<std::int32_t>(config.blankIdx));
    tokenLength = StreamingArrays::lengthArray(1);
    encoderStep = zeros({1, config.encoderDim, 1});
  } catch (...) {
    return;
  }
  const MLDictionaryFeatureProvider stepInputs({
      {table::token, MLFeatureValue(token)},
      {table::tokenLength, MLFeatureValue(tokenLength)},
      {table::hiddenIn, MLFeatureValue(state.hState)},
      {table::cellIn, MLFeatureValue(state.cState)},
      {table::encoderStep, MLFeatureValue(encoderStep)},
  });
  // The step model the decoder will use first; the fused model fed projected frames (B3)
  // is not warmed.
  if (const auto& argmax = models.model(Role::decoderJointArgmax)) {
    attempt([&] { argmax->prediction(stepInputs); });
  } else if (const auto& fused = models.model(Role::decoderJoint)) {
    attempt([&] { fused->prediction(stepInputs); });
  } else if (models.model(Role::decoder) && models.model(Role::joint)) {
    attempt([&] {
      models.model(Role::decoder)->prediction(MLDictionaryFeatureProvider({
          {table::token, MLFeatureValue(token)},
          {table::tokenLength, MLFeatureValue(tokenLength)},
          {table::hiddenIn, MLFeatureValue(state.hState)},
          {table::cellIn, MLFeatureValue(state.cState)},
      }));
    });
    attempt([&] {
      models.model(Role::joint)->prediction(MLDictionaryFeatureProvider({
          {table::encoderStep, MLFeatureValue(encoderStep)},
          {table::decoderStep, MLFeatureValue(zeros({1, table::projectionWidth, 1}))},
      }));
    });
  }

  if (const auto& batched = models.model(Role::jointNoEncProjBatched)) {
    std::shared_ptr<MLMultiArray> projected, decoderStep;
    try {
      projected = zeros({1, window, table::projectionWidth});
      decoderStep = zeros({1, table::projectionWidth, 1});
    } catch (...) {
      projected.reset();
    }
    if (projected) {
      attempt([&] {
        batched->prediction(MLDictionaryFeatureProvider({{table::encoderProj, MLFeatureValue(projected)},
                                                         {table::decoderStep, MLFeatureValue(decoderStep)}}),
                            batchedOptions ? *batchedOptions : platform::MLPredictionOptions{});
      });
    }
  }
  logger_.info("Model warm-up complete");
}

}  // namespace quenvox
