/*
 * Runs greedy transducer decoding over encoder frames, keeping the prediction network's recurrent
 * state and last token between calls. decode first feeds the stored last token through runDecoder
 * to recover the prediction output. Then, for each frame, it copies one encoder column into the
 * reusable step input and asks the joint for tokens until a blank or the per-frame limit, feeding
 * each emitted token back through runDecoder. The stored state and token change only after the
 * whole loop has finished.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include <fmt/format.h>


#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace constants = UnifiedConstants;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Adapts the string_view output names of UnifiedConstants to StreamingArrays::outputArray, which
// takes a std::string.
std::shared_ptr<MLMultiArray> outputArray(const platform::MLFeatureProvider& output, std::string_view name) {
  return StreamingArrays::outputArray(output, std::string(name));
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::MLModel> decoderModel,
                                       std::shared_ptr<platform::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      hState_(zeroState()),
      cState_(zeroState()),
      lastToken_(static_cast<std::int32_t>(config.blankIdx)),
      targets_(MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)),
      targetLength_(MLMultiArray::make({1}, MLMultiArrayDataType::int32)) {
  // The target length is written once here; runDecoder rewrites only targets_, so every
  // prediction-network call sees a length of 1.
  targetLength_->setValue(0, 1);
}

void UnifiedRnntDecoder::reset() {
  // Both new arrays are made before either member is assigned, so a throwing allocation leaves the
  // old states and token in place.
  auto h = zeroState();
  auto c = zeroState();
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState() const {
  return MLMultiArray::make({config_.decoderLayers, 1, config_.decoderHidden}, MLMultiArrayDataType::float32);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) {
  // The token goes into the shared targets_ scratch just before the call, which is why the decoder
  // has only one owner at a time.
  static_cast<std::int32_t*>(targets_->dataPointer())[0] = token;
  const UnifiedDecoderFeatureProvider input(h, c, targets_, targetLength_);
  const auto output = decoderModel_->prediction(input);
  DecoderStep step{outputArray(*output, constants::decoderOutput), outputArray(*output, constants::hiddenOutput),
                   outputArray(*output, constants::cellOutput)};
  if (!step.decoderOutput || !step.hidden || !step.cell) throw ASRError::processingFailed("Unified decoder failed");
  return step;
}

void UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
  const std::int64_t width = encoded.shape()[1];
  // The step buffer is reallocated only when the encoder width D changes; otherwise the same array
  // is overwritten for each frame.
  if (!encoderStep_ || encoderStep_->shape()[1] != width) {
    encoderStep_ = MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
  }
  // Reading through the origin offset and strides lets non-contiguous outputs work: for a
  // contiguous [1, 512, T] array the strides are [512T, T, 1], so element i of frame t sits at t +
  // i*T.
  const float* source = static_cast<const float*>(encoded.dataPointer()) + encoded.originOffset() +
                        timeIndex * encoded.strides()[2];
  const std::int64_t stride = encoded.strides()[1];
  float* target = static_cast<float*>(encoderStep_->dataPointer());
  for (std::int64_t i = 0; i < width; ++i) target[i] = source[i * stride];
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded, std::int64_t frameBegin,
                                                                     std::int64_t frameEnd,
                                                                     std::int64_t globalFrameOffset) {
  std::vector<Emission> emissions;
  decode(encoded, frameBegin, frameEnd, globalFrameOffset, emissions);
  return emissions;
}

void UnifiedRnntDecoder::decode(const MLMultiArray& encoded, std::int64_t frameBegin, std::int64_t frameEnd,
                                std::int64_t globalFrameOffset, std::vector<Emission>& emissions) {
  emissions.clear();
  const auto& shape = encoded.shape();
  if (shape.size() != 3 || shape[0] < 1 || encoded.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed(fmt::format("Unified encoder output must be [1, D, T] float32; got {} dimensions of {}",
                                                 shape.size(), platform::name(encoded.dataType())));
  }
  // An empty range with frameBegin == frameEnd passes this check; it still runs the decoder once
  // and leaves the state as it was.
  if (frameBegin < 0 || frameEnd > shape[2] || frameBegin > frameEnd) {
    throw ASRError::processingFailed(
        fmt::format("Frames {}..<{} are outside the {} encoder frames", frameBegin, frameEnd, shape[2]));
  }
  // Feeding lastToken from the stored state reproduces the prediction output the previous call
  // ended with, because the stored state is the one from before that token.
  DecoderStep step = runDecoder(lastToken_, hState_, cState_);
  // previousHidden and previousCell always hold the state from before the token fed last; they
  // become the stored state at the end, which keeps that convention.
  std::shared_ptr<MLMultiArray> previousHidden = hState_;
  std::shared_ptr<MLMultiArray> previousCell = cState_;
  std::int32_t token = lastToken_;
  const auto blank = static_cast<std::int32_t>(config_.blankIdx);

  for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
    extractEncoderStep(encoded, t);
    for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
      const UnifiedJointDecisionFeatureProvider input(encoderStep_, step.decoderOutput);
      const auto output = jointDecisionModel_->prediction(input);
      const auto tokenIds = outputArray(*output, constants::tokenIdOutput);
      if (!tokenIds) throw ASRError::processingFailed("Unified joint decision missing token_id");
      const std::int32_t emitted = StreamingArrays::tokenValue(*tokenIds, std::string(constants::tokenIdOutput));
      // A blank ends the frame without a prediction-network call; the probability output is read
      // only for real tokens.
      if (emitted == blank) break;
      const auto probabilities = outputArray(*output, constants::tokenProbOutput);
      const float probability =
          probabilities && probabilities->count() > 0 ? static_cast<float>(probabilities->value(0)) : 0.0f;
      // Frames are reported as absolute: with frameBegin 10 and globalFrameOffset 100, a token at
      // local frame 12 is recorded at frame 112.
      emissions.push_back({emitted, t + globalFrameOffset, probability});
      previousHidden = step.hidden;
      previousCell = step.cell;
      step = runDecoder(emitted, step.hidden, step.cell);
      token = emitted;
    }
  }
  // Members are assigned only here, after every model call has succeeded, so an exception anywhere
  // above leaves the decoder ready to repeat the same call.
  lastToken_ = token;
  hState_ = std::move(previousHidden);
  cState_ = std::move(previousCell);
}

}  // namespace quenvox
