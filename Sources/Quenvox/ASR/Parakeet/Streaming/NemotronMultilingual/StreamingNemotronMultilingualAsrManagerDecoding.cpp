// Greedy transducer decoding of one chunk's encoder frames in the multilingual Nemotron
// recogniser: the frame loop, one decode step over the route the loaded models offer, and the
// emission of a token into the stream.

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualInputs.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
namespace kernels = NemotronMultilingualKernels;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLPredictionOptions;
using Route = NemotronMultilingualDecodeRoute;

// Copies the step models, their prepared options, the vocabulary-bias flag and the reusable token
// buffers under the lock in one go, so that a single decode step works from one consistent set
// even if loading swaps members meanwhile.
StreamingNemotronMultilingualAsrManager::StepModels StreamingNemotronMultilingualAsrManager::stepModels() const {
  std::lock_guard guard(lock_);
  const auto options = [this](Role role) { return predictionOptions_[static_cast<std::size_t>(role)]; };
  return {.decoderJointNoEncProj = models_.model(Role::decoderJointNoEncProj),
          .decoderJointArgmax = models_.model(Role::decoderJointArgmax),
          .decoderJoint = models_.model(Role::decoderJoint),
          .decoder = models_.model(Role::decoder),
          .joint = models_.model(Role::joint),
          .noEncProjOptions = options(Role::decoderJointNoEncProj),
          .argmaxOptions = options(Role::decoderJointArgmax),
          .fusedOptions = options(Role::decoderJoint),
          .decoderOptions = options(Role::decoder),
          .jointOptions = options(Role::joint),
          .vocabularyBias = vocabularyBias_ != nullptr,
          .tokenInputBuf = steps_.tokenInputBuf,
          .tokenLenBuf = steps_.tokenLenBuf};
}

// Turns which models are present into the flags that chooseDecodeRoute reads; projectedStep says
// whether this frame carries a projected encoder row, which the no-encoder-projection route needs.
NemotronMultilingualRouteModels StreamingNemotronMultilingualAsrManager::StepModels::available(bool projectedStep) const {
  return {.decoderJointNoEncProj = decoderJointNoEncProj != nullptr,
          .decoderJointArgmax = decoderJointArgmax != nullptr,
          .decoderJoint = decoderJoint != nullptr,
          .decoder = decoder != nullptr,
          .joint = joint != nullptr,
          .vocabularyBias = vocabularyBias,
          .projectedStep = projectedStep};
}

// Builds frame t's encoder column and, when it can be used, its projected row. A preallocated
// buffer is refilled in place, so the FrameSteps of one frame is overwritten by the next call; a
// fresh array is extracted only when no buffer was made.
StreamingNemotronMultilingualAsrManager::FrameSteps StreamingNemotronMultilingualAsrManager::frameSteps(
    const MLMultiArray& encoded, const MLMultiArray* encoderProj, std::int64_t t) {
  std::shared_ptr<MLMultiArray> encoderBuffer, projectedBuffer;
  bool projected = false;
  {
    std::lock_guard guard(lock_);
    encoderBuffer = steps_.encoderStepBuf;
    projectedBuffer = steps_.encoderProjStepBuf;
    // The projected row is produced only when the encoder gave a projection and a
    // no-encoder-projection fused model is loaded; otherwise projectedStep stays null and that
    // route is not offered.
    projected = encoderProj && models_.model(Role::decoderJointNoEncProj);
  }
  FrameSteps steps;
  if (encoderBuffer) {
    kernels::fillEncoderStep(*encoderBuffer, encoded, t);
    steps.encoderStep = std::move(encoderBuffer);
  } else {
    steps.encoderStep = kernels::extractEncoderStep(encoded, t);
  }
  if (projected) {
    if (projectedBuffer) {
      kernels::fillEncoderProjStep(*projectedBuffer, *encoderProj, t);
      steps.projectedStep = std::move(projectedBuffer);
    } else {
      steps.projectedStep = kernels::extractEncoderProjStep(*encoderProj, t);
    }
  }
  return steps;
}

void StreamingNemotronMultilingualAsrManager::decodeFrames(ChunkDecoding& chunk, const MLMultiArray& encoded,
                                                           const MLMultiArray* encoderProj, std::int64_t frames) {
  // Read once per chunk, so every step of the chunk either reuses the shared token buffers or
  // allocates fresh ones.
  const bool reuseTokenInputs = !NemotronMultilingualSwitches::tokenPreallocDisabled();
  for (std::int64_t t = 0; t < frames; ++t) {
    const FrameSteps steps = frameSteps(encoded, encoderProj, t);
    // A frame yields at most maxSymbolsPerFrame tokens. When the cap is reached without a blank,
    // decoding moves on to the next frame anyway, keeping the last emitted state.
    for (std::int64_t symbols = 0; symbols < table::maxSymbolsPerFrame; ++symbols) {
      StepResult step = decodeStep(chunk, steps, reuseTokenInputs, StepMode::frameLoop);
      // Because the blank step's hidden and cell are not adopted, the next frame starts from the
      // token and state of the last real emission.
      if (step.token == chunk.blank) break;  // the candidate state is dropped
      emit(chunk, step, t);
    }
  }
}

StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::decodeStep(
    const ChunkDecoding& chunk, const FrameSteps& frame, bool reuseTokenInputs, StepMode mode) {
  // Runs one prediction-network and joint evaluation from the chunk's current token, hidden and
  // cell, and returns the chosen token together with the new state, without touching the chunk
  // itself.
  const StepModels models = stepModels();
  const bool drain = mode == StepMode::drain;
  auto available = models.available(frame.projectedStep != nullptr);
  // A drain uses the chunk's speculative decoder instead of the loaded one, so the bare route
  // counts as possible for a drain even when no separate decoder model was loaded.
  available.decoder = available.decoder || drain;  // a drain runs the speculative decoder
  const auto route = chooseDecodeRoute(available);
  // Throws when no route fits the loaded models, with a message that says whether this was a
  // drain.
  if (!route) throw ASRError::processingFailed(std::string(drain ? drainWithoutRouteMessage : noDecodePathMessage));
  const auto& messages = drain ? drainMessages : frameLoopMessages;
  // Error messages depend on the route and on whether the missing output came from the joint call
  // or from the prediction network.
  const auto message = [&](bool jointCall) { return messages.missingOutput(*route, jointCall); };

  // The prediction network's inputs, and for a fused model the frame it scores.
  const auto fused = [&](const MLModel& model, const std::shared_ptr<const MLPredictionOptions>& options,
                         const char* frameInput, std::shared_ptr<MLMultiArray> frameStep, const char* output) {
    auto inputs = predictionNetworkInputs(models, chunk, reuseTokenInputs);
    inputs.add(frameInput, std::move(frameStep));
    return predictStep(model, inputs, optionsOrDefault(options), output, message(false));
  };
  // The three fused routes make one call each. b3b1 scores the projected row into logits, b2
  // returns the argmax token id directly, and b1 scores the raw encoder column into logits; all of
  // them also return the new hidden and cell.
  switch (*route) {
    case Route::b3b1: {
      auto outputs = fused(*models.decoderJointNoEncProj, models.noEncProjOptions, table::encoderProj,
                           frame.projectedStep, table::logits);
      return {selectToken(*outputs.first), std::move(outputs.hidden), std::move(outputs.cell)};
    }
    case Route::b2: {
      auto outputs = fused(*models.decoderJointArgmax, models.argmaxOptions, table::encoderStep, frame.encoderStep,
                           table::tokenId);
      return {StreamingArrays::tokenValue(*outputs.first, table::tokenId), std::move(outputs.hidden),
              std::move(outputs.cell)};
    }
    case Route::b1: {
      auto outputs =
          fused(*models.decoderJoint, models.fusedOptions, table::encoderStep, frame.encoderStep, table::logits);
      return {selectToken(*outputs.first), std::move(outputs.hidden), std::move(outputs.cell)};
    }
    case Route::bare:
      break;
  }
  // A drained frame runs the speculative decoder and, like it, the bare models with fresh
  // options.
  const MLModel& decoder = drain ? *chunk.speculativeDecoder : *models.decoder;
  auto decoded = predictStep(decoder, predictionNetworkInputs(models, chunk, reuseTokenInputs),
                              drain ? optionsOrDefault(nullptr) : optionsOrDefault(models.decoderOptions), table::decoderOut,
                              message(false));
  const auto decoderStep = decoderStepInput(*decoded.first);
  const auto joined = models.joint->prediction(
      NemotronMultilingualInputs{{table::encoderStep, frame.encoderStep}, {table::decoderStep, decoderStep}},
      drain ? optionsOrDefault(nullptr) : optionsOrDefault(models.jointOptions));
  const auto logits = StreamingArrays::outputArray(*joined, table::logits);
  // Only the joint's logits are needed here, so a joint without them throws the joint-call
  // message.
  if (!logits) throw ASRError::processingFailed(std::string(message(true)));
  return {selectToken(*logits), std::move(decoded.hidden), std::move(decoded.cell)};
}

// Packs the current token, a length of 1, and the chunk's hidden and cell as inputs. A reused
// token buffer is overwritten in place on every call, and the reused length buffer keeps the 1
// that makeStepBuffers wrote into it.
NemotronMultilingualInputs StreamingNemotronMultilingualAsrManager::predictionNetworkInputs(const StepModels& models,
                                                                                          const ChunkDecoding& chunk,
                                                                                          bool reuseTokenInputs) {
  std::shared_ptr<MLMultiArray> token;
  if (reuseTokenInputs && models.tokenInputBuf) {
    models.tokenInputBuf->setValue(0, chunk.currentToken);
    token = models.tokenInputBuf;
  } else {
    token = StreamingArrays::tokenArray(chunk.currentToken);
  }
  auto tokenLength = reuseTokenInputs && models.tokenLenBuf ? models.tokenLenBuf : StreamingArrays::lengthArray(1);
  return {{table::token, std::move(token)}, {table::tokenLength, std::move(tokenLength)},
          {table::hiddenIn, chunk.currentH}, {table::cellIn, chunk.currentC}};
}

StreamingNemotronMultilingualAsrManager::StepOutputs StreamingNemotronMultilingualAsrManager::predictStep(
    const MLModel& model, const NemotronMultilingualInputs& inputs, const MLPredictionOptions& options,
    const char* first, std::string_view message) {
  // All three outputs must be present. If any one is missing, the step throws the given message
  // instead of returning a partial state.
  const auto output = model.prediction(inputs, options);
  StepOutputs outputs{StreamingArrays::outputArray(*output, first),
                      StreamingArrays::outputArray(*output, table::hiddenOut),
                      StreamingArrays::outputArray(*output, table::cellOut)};
  if (!outputs.first || !outputs.hidden || !outputs.cell) throw ASRError::processingFailed(std::string(message));
  return outputs;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::decoderStepInput(const MLMultiArray& decoderOut) {
  // Time step 0 of "decoder_out" [1, H, U], into a buffer kept for the next step: the joint
  // has read it before the next prediction-network output comes.
  const auto& shape = decoderOut.shape();
  // Width is the H of a rank-3 output and 0 for any other rank. For example, [1, 640, 3] gives a
  // [1, 640, 1] buffer of count 640, while a rank-2 output gives no buffer.
  const std::int64_t width = shape.size() == 3 ? shape[1] : 0;
  std::shared_ptr<MLMultiArray> buffer;
  {
    std::lock_guard guard(lock_);
    // The shared buffer is reallocated only when the width changes, and it is cleared when the
    // width is 0.
    if (!decoderStepBuf_ || decoderStepBuf_->count() != width) {
      decoderStepBuf_ = width > 0 ? MLMultiArray::make({1, width, 1}, platform::MLMultiArrayDataType::float32) : nullptr;
    }
    buffer = decoderStepBuf_;
  }
  // With no buffer, a fresh slice is cut from the decoder output instead of filling the shared
  // buffer.
  if (!buffer) return kernels::sliceDecoderOutput(decoderOut);  // refuses the layout
  StreamingArrays::fillTimeStep(*buffer, decoderOut, 0, table::decoderOut);
  return buffer;
}

void StreamingNemotronMultilingualAsrManager::emit(ChunkDecoding& chunk, StepResult& step, std::int64_t frame) {
  bool languageTag = false;
  {
    std::lock_guard guard(lock_);
    // If a reset or reload has bumped generation_ since this chunk began, its tokens and timings
    // are no longer recorded, but the chunk's own decoding state still advances below.
    if (generation_ == chunk.generation) {
      accumulatedTokenIds_.push_back(step.token);
      recordTokenTiming(step.token, frame, chunk.tokenizer.get());
    }
    languageTag = config_.langTagTokenIds.contains(step.token);
  }
  // The emitted token, hidden and cell become the inputs of the next step, whether it belongs to
  // this frame or the next.
  chunk.currentToken = static_cast<std::int32_t>(step.token);
  chunk.currentH = std::move(step.hidden);
  chunk.currentC = std::move(step.cell);
  ++chunk.emitted;
  if (!languageTag) return;
  // The piece is looked up outside the lock. The generation is then checked again, because it may
  // have changed meanwhile, and only the first language tag of a generation is kept.
  const auto piece = tokenizerPiece(step.token, *chunk.tokenizer);
  if (!piece) return;
  std::lock_guard guard(lock_);
  if (generation_ == chunk.generation && !firstDetectedLanguage_) {
    firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
  }
}

}  // namespace quenvox
