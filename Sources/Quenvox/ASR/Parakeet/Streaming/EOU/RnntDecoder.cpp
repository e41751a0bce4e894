/*
 * Runs greedy transducer decoding over one encoder output per call, frame after frame. Each step
 * feeds the last emitted token and the carried hidden and cell arrays either to the fused model in
 * one prediction or to the decoder and then the joint, and gets back a token and the next state. A
 * non-blank token advances state_ and stays on the same frame, up to maxSymbolsPerStep tokens; a
 * blank moves on to the next frame; the end-of-utterance token ends the call. state_ is copied on
 * entry and put back if any step throws.
 */
#include "Quenvox/ASR/Parakeet/Streaming/EOU/RnntDecoder.hpp"

#include <algorithm>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/RnntDecoderError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace table = StreamingEouTable;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;

namespace {

// Each output a step reads goes through this, so an absent one throws missingOutput instead of
// handing on a null array.
std::shared_ptr<MLMultiArray> required(const platform::MLFeatureProvider& output, const char* name) {
  auto array = StreamingArrays::outputArray(output, name);
  if (!array) throw RnntDecoderError::missingOutput(name);
  return array;
}

}  // namespace

// targetLength_ is built once here and reused unchanged by every reference step.
RnntDecoder::RnntDecoder(std::shared_ptr<platform::MLModel> decoderModel, std::shared_ptr<platform::MLModel> jointModel,
                         std::shared_ptr<platform::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      targetLength_(StreamingArrays::lengthArray(1)),
      state_(zeroState()) {}

// Zero hidden and cell arrays shaped [layers, 1, hiddenSize] in float32, with the blank as the
// first token fed.
RnntDecoder::State RnntDecoder::zeroState() {
  const std::vector<std::int64_t> shape{table::layers, 1, table::hiddenSize};
  return {EncoderCacheManager::createZeroArray(shape, platform::MLMultiArrayDataType::float32),
          EncoderCacheManager::createZeroArray(shape, platform::MLMultiArrayDataType::float32), table::blankId};
}

void RnntDecoder::resetState() { state_ = zeroState(); }

RnntDecoder::Step RnntDecoder::referenceStep(const std::shared_ptr<MLMultiArray>& frame) const {
  const auto decoded = decoderModel_->prediction(MLDictionaryFeatureProvider({
      {table::targets, MLFeatureValue(StreamingArrays::tokenArray(state_.lastToken))},
      {table::targetLength, MLFeatureValue(targetLength_)},
      {table::hiddenIn, MLFeatureValue(state_.hState)},
      {table::cellIn, MLFeatureValue(state_.cState)},
  }));
  auto decoderOutput = required(*decoded, table::decoderOutput);
  // A prediction network that answers several time steps hands the joint only its last one.
  const auto& shape = decoderOutput->shape();
  // Only a three-dimensional output with two or more time steps is narrowed: [1, H, 3] becomes its
  // step at index 2.
  if (shape.size() == 3 && shape[2] >= 2) {
    decoderOutput = StreamingArrays::timeStep(*decoderOutput, shape[2] - 1, "The decoder output");
  }
  const auto joined = jointModel_->prediction(MLDictionaryFeatureProvider({
      {table::encoderStep, MLFeatureValue(frame)},
      {table::decoderStep, MLFeatureValue(decoderOutput)},
  }));
  const auto token = required(*joined, table::tokenId);
  // The next state comes from the prediction network's outputs, checked only after the joint has
  // answered.
  auto hOut = required(*decoded, table::hiddenOut);
  auto cOut = required(*decoded, table::cellOut);
  return {StreamingArrays::tokenValue(*token, "The joint's token_id"), std::move(hOut), std::move(cOut)};
}

RnntDecoder::Step RnntDecoder::fusedStep(const std::shared_ptr<MLMultiArray>& frame) const {
  const auto output = fusedModel_->prediction(MLDictionaryFeatureProvider({
      {table::targets, MLFeatureValue(StreamingArrays::tokenArray(state_.lastToken))},
      {table::hiddenIn, MLFeatureValue(state_.hState)},
      {table::cellIn, MLFeatureValue(state_.cState)},
      {table::encoderStep, MLFeatureValue(frame)},
  }));
  const auto token = required(*output, table::tokenId);
  auto hOut = required(*output, table::hiddenOut);
  auto cOut = required(*output, table::cellOut);
  return {StreamingArrays::tokenValue(*token, "The fused model's token_id"), std::move(hOut), std::move(cOut)};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
  DecodeResult result;
  const auto& shape = encoderOutput.shape();
  if (shape.size() != 3 || shape[0] != 1) {
    throw ASRError::processingFailed("The encoder output must be [1, H, T], got " + parakeet::listText(shape));
  }
  const std::int64_t frames = shape[2];
  // validOutLen caps the frames decoded: T = 4 and validOutLen = 2 decode frames 0 and 1; a
  // negative skipFrames starts at frame 0.
  const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
  // Nothing to decode: an empty result, with state_ untouched.
  if (end <= skipFrames) return result;

  const State before = state_;
  try {
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
      const auto frame = StreamingArrays::timeStep(encoderOutput, t, "The encoder output");
      for (std::int64_t symbol = 0; symbol < table::maxSymbolsPerStep; ++symbol) {
        Step step = fusedModel_ ? fusedStep(frame) : referenceStep(frame);
        // Returns before state_ is updated, so the end-of-utterance token is never fed back;
        // tokens emitted earlier in this call stay in the result and in state_.
        if (step.token == table::eouId) {
          result.eouDetected = true;
          return result;
        }
        // A blank leaves state_ as it is, so the next frame is fed the same last token and state.
        if (step.token == table::blankId) break;
        result.tokenIds.push_back(step.token);
        result.tokenFrames.push_back(t);
        // The step's output arrays become the state before the new token, which is fed on the next
        // step.
        state_ = {std::move(step.hOut), std::move(step.cOut), step.token};
      }
    }
  } catch (...) {
    // Undoes every token this call emitted before rethrowing.
    state_ = before;
    throw;
  }
  return result;
}

}  // namespace quenvox
