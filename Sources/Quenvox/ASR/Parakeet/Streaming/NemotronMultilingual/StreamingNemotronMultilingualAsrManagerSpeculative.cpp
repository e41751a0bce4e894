// Speculative blank decoding in the multilingual Nemotron recogniser: runs of blank frames are
// scored K at a time (one prediction-network call and one batched-joint call per window), and
// only a frame that emits is decoded step by step.

#include <algorithm>

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronBatchedLogits.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualInputs.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using platform::MLPredictionOptions;

namespace {

// The window packs "encoder_proj" rows of exactly the batch's width, float32 or float16.
void requireProjectedFrames(const MLMultiArray& encoderProj, std::int64_t frames) {
  const auto& shape = encoderProj.shape();
  const auto type = encoderProj.dataType();
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < frames || shape[2] != table::projectionWidth ||
      (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)) {
    throw NemotronMultilingualErrors::unreadableArray(
        table::encoderProj, "speculative decoding takes " + std::to_string(frames) + " float frames of " +
                                std::to_string(table::projectionWidth) + " values, got " +
                                platform::describeShape(shape) + " of " + std::string(platform::name(type)));
  }
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(
    const MLMultiArray& encoded, const MLMultiArray& encoderProj, std::int64_t numEncoderFrames,
    const std::shared_ptr<MLModel>& decoder, const std::shared_ptr<MLModel>& jointBatched, ChunkDecoding& chunk) {
  std::shared_ptr<NemotronSpeculativeWindow> window;
  std::int64_t width = 0;
  {
    std::lock_guard guard(lock_);
    width = jointNoEncProjBatchedK_;
    window = steps_.encProjBatchReusable;
  }
  if (!window || window->frames() != width) {
    window = std::make_shared<NemotronSpeculativeWindow>(width);
    std::lock_guard guard(lock_);
    steps_.encProjBatchReusable = window;
  }
  requireProjectedFrames(encoderProj, numEncoderFrames);
  if (numEncoderFrames < 1) return;
  {
    auto available = stepModels().available(true);
    available.decoder = true;
    if (!chooseDecodeRoute(available)) throw ASRError::processingFailed(std::string(drainWithoutRouteMessage));
  }
  chunk.speculativeDecoder = decoder;

  for (std::int64_t t = 0; t < numEncoderFrames;) {
    const std::int64_t frames = std::min(numEncoderFrames - t, width);
    // The prediction network runs on every window, also when its state did not change.
    const StepModels models = stepModels();
    std::shared_ptr<const MLPredictionOptions> batchedOptions;
    {
      std::lock_guard guard(lock_);
      batchedOptions = predictionOptions_[static_cast<std::size_t>(Role::jointNoEncProjBatched)];
    }
    auto decoded = predictStep(*decoder, predictionNetworkInputs(models, chunk, true),
                               optionsOrDefault(models.decoderOptions), table::decoderOut, "Speculative decoder failed");
    const auto decoderStep = decoderStepInput(*decoded.first);

    window->pack(encoderProj, t, frames);
    const auto joined = jointBatched->prediction(
        NemotronMultilingualInputs{{table::encoderProj, window->batch()}, {table::decoderStep, decoderStep}},
        optionsOrDefault(batchedOptions));
    const auto logits = StreamingArrays::outputArray(*joined, table::logits);
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");

    const NemotronBatchedLogits rows(*logits, frames);
    std::int64_t hit = -1, chosen = chunk.blank;
    for (std::int64_t row = 0; row < frames; ++row) {
      const auto score = [&rows, row](std::int64_t id) { return rows.at(row, id); };
      chosen = applyVocabularyBias(rows.argmax(row, chunk.blank), rows.vocabulary(), score);
      if (chosen != chunk.blank) {
        hit = row;
        break;
      }
    }
    {
      std::lock_guard guard(lock_);
      ++counters_.specWindowsTotal;
      ++(hit < 0 ? counters_.specWindowsAllBlank : counters_.specWindowsHitNonBlank);
    }
    if (hit < 0) {  // the window's decoder outputs are dropped: the state stays
      t += frames;
      continue;
    }
    // The frames before the hit are blank; the hit token is emitted as chosen, then its frame
    // is drained, and the next window starts after it.
    const std::int64_t frame = t + hit;
    StepResult step{chosen, std::move(decoded.hidden), std::move(decoded.cell)};
    emit(chunk, step, frame);
    drainFrame(chunk, encoded, &encoderProj, frame);
    t = frame + 1;
  }
}

void StreamingNemotronMultilingualAsrManager::drainFrame(ChunkDecoding& chunk, const MLMultiArray& encoded,
                                                         const MLMultiArray* encoderProj, std::int64_t frame) {
  const FrameSteps steps = frameSteps(encoded, encoderProj, frame);
  // The hit token was the frame's first of at most maxSymbolsPerFrame.
  for (std::int64_t drained = 1; drained < table::maxSymbolsPerFrame; ++drained) {
    StepResult step = decodeStep(chunk, steps, true, StepMode::drain);
    if (step.token == chunk.blank) return;
    emit(chunk, step, frame);
  }
}

}  // namespace quenvox
