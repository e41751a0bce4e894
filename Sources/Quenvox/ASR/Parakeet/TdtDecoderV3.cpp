#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/EncoderFrameView.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/TdtDurationMapping.hpp"
#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"

namespace quenvox {

namespace table = ParakeetModelTable;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

float clampedScore(float probability) { return std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f; }

// The arrays, options and provider of one decode call, made once and reused at every step.
class DecodeWorkspace {
 public:
  DecodeWorkspace(std::int64_t hiddenSize, const TdtDecoderState& state)
      : targets_(MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)),
        targetLength_(MLMultiArray::make({1}, MLMultiArrayDataType::int32)),
        encoderStep_(ANEMemoryUtils::createAlignedArray({1, hiddenSize, 1}, MLMultiArrayDataType::float32, true)),
        decoderStep_(ANEMemoryUtils::createAlignedArray({1, table::decoderHiddenSize, 1}, MLMultiArrayDataType::float32,
                                                        true)),
        jointInput_(encoderStep_, decoderStep_),
        tokenId_(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)),
        tokenProb_(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32)),
        duration_(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)) {
    targetLength_->setValue(0, 1);
    // The decoder writes its new state into the very arrays it reads.
    decoderOptions_.outputBackings = {{table::hiddenOut, state.hiddenState}, {table::cellOut, state.cellState}};
  }

  // Feeds one token to the decoder model: returns its projection, and the state after the
  // step (which holds the same arrays, written in place).
  std::shared_ptr<MLMultiArray> decoderStep(const platform::MLModel& model, std::int64_t token,
                                            TdtDecoderState& state) {
    static_cast<std::int32_t*>(targets_->dataPointer())[0] = static_cast<std::int32_t>(token);
    const platform::MLDictionaryFeatureProvider input({{table::targets, MLFeatureValue(targets_)},
                                                       {table::targetLength, MLFeatureValue(targetLength_)},
                                                       {table::hiddenIn, MLFeatureValue(state.hiddenState)},
                                                       {table::cellIn, MLFeatureValue(state.cellState)}});
    const auto result = model.prediction(input, decoderOptions_);
    state.update(*result);
    return TdtDecoderV3::extractFeatureValue(*result, table::decoderProjection, "Invalid decoder output");
  }

  void prepareProjection(const MLMultiArray& projection) {
    TdtModelInference::normalizeDecoderProjection(projection, decoderStep_);
  }

  TdtJointDecision joint(TdtModelInference& inference, const EncoderFrameView& frames, std::int64_t frame,
                         const platform::MLModel& model, bool needsTopK) {
    return inference.runJointPrepared(frames, frame, model, jointInput_, tokenId_, tokenProb_, duration_, needsTopK);
  }

 private:
  std::shared_ptr<MLMultiArray> targets_, targetLength_, encoderStep_, decoderStep_;
  ReusableJointInputProvider jointInput_;
  std::shared_ptr<MLMultiArray> tokenId_, tokenProb_, duration_;
  platform::MLPredictionOptions decoderOptions_;
};

}  // namespace

const std::set<int>& TdtDecoderV3::defaultPunctuationTokenIds() {
  static const std::set<int> ids(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
  return ids;
}

std::shared_ptr<MLMultiArray> TdtDecoderV3::extractFeatureValue(const platform::MLFeatureProvider& result,
                                                                const std::string& key, const std::string& errorMessage) {
  const auto value = result.featureValue(key);
  auto array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw ASRError::processingFailed(errorMessage);
  return array;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                              std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                              const platform::MLModel& decoderModel,
                                              const platform::MLModel& jointModel, TdtDecoderState& decoderState,
                                              const TdtDecodeOptions& options) {
  const TdtConfig& tdt = config.tdtConfig;
  const std::int64_t blankId = tdt.blankId;
  if (encoderSequenceLength < 2) return TdtHypothesis(decoderState);

  // A negative duration would move decoding backwards without end.
  for (const auto bin : tdt.durationBins) {
    if (bin < 0) throw ASRError::processingFailed("Invalid duration bins: " + parakeet::listText(tdt.durationBins));
  }
  const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);
  TdtHypothesis hypothesis(decoderState);

  std::int64_t t;
  if (options.initialTimeIndexOverride) {
    t = *options.initialTimeIndexOverride;
  } else if (!decoderState.timeJump) {
    t = options.contextFrameAdjustment;
  } else if (*decoderState.timeJump == 0 && options.contextFrameAdjustment == 0) {
    // A window that continues exactly where the last one ended starts past its overlap (2 s).
    t = ASRConstants::standardOverlapFrames;
  } else {
    t = std::max<std::int64_t>(0, *decoderState.timeJump + options.contextFrameAdjustment);
  }
  const std::int64_t length = std::min(actualAudioFrames, encoderSequenceLength);
  const std::int64_t lastFrame = length - 1;
  if (t >= length) return hypothesis;

  DecodeWorkspace workspace(config.encoderHiddenSize, decoderState);
  TdtDecoderState current = decoderState;
  std::shared_ptr<MLMultiArray> cachedProjection;
  if (!decoderState.lastToken && !decoderState.predictorOutput) {
    // A fresh state: zero the LSTM and prime it with the blank.
    resetData(*decoderState.hiddenState, 0);
    resetData(*decoderState.cellState, 0);
    cachedProjection = workspace.decoderStep(decoderModel, blankId, current);
    current.lastToken.reset();
    current.predictorOutput.reset();
    hypothesis.decState = current;
  } else {
    cachedProjection = decoderState.predictorOutput;
  }
  std::int64_t labelToFeed = decoderState.lastToken.value_or(blankId);

  const bool needsTopK = options.language.has_value();
  const bool french = options.language == Language::french;
  const auto decide = [&](std::int64_t frame, std::int64_t& label, float& score) {
    const auto decision = workspace.joint(modelInference, frames, frame, jointModel, needsTopK);
    label = decision.label;
    score = clampedScore(decision.probability);
    const auto* ids = decision.topKIds ? &*decision.topKIds : nullptr;
    const auto* logits = decision.topKLogits ? &*decision.topKLogits : nullptr;
    if (label != blankId && options.language) {
      tokenLanguageFilter(label, score, ids, logits, options.language, options.vocabulary, blankId);
    }
    if (french && ids && logits && options.vocabulary) {
      applyEnglishBlocklist(label, score, *ids, *logits, *options.vocabulary, blankId);
    }
    return TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
  };
  const auto projection = [&] {
    // Uncached only before the first token of a call whose state brought no projection.
    const auto array = cachedProjection ? cachedProjection : workspace.decoderStep(decoderModel, labelToFeed, current);
    workspace.prepareProjection(*array);
  };
  const auto record = [&](std::int64_t label, float score, std::int64_t frame, std::int64_t duration) {
    const std::int64_t globalFrame = options.globalFrameOffset + frame;
    if (!options.emitTokensAfterGlobalFrame || globalFrame >= *options.emitTokensAfterGlobalFrame) {
      hypothesis.ySequence.push_back(label);
      hypothesis.timestamps.push_back(globalFrame);
      hypothesis.tokenConfidences.push_back(score);
      hypothesis.tokenDurations.push_back(duration);
      hypothesis.score += score;
    } else {
      hypothesis.suppressedTokens.push_back(label);
      hypothesis.suppressedTimestamps.push_back(globalFrame);
    }
  };
  const auto feed = [&](std::int64_t label) {
    hypothesis.lastToken = label;
    cachedProjection = workspace.decoderStep(decoderModel, label, current);
    hypothesis.decState = current;
    labelToFeed = label;
  };

  std::int64_t symbolsAtFrame = 0, lastEmissionFrame = -1, tokensDecoded = 0;
  while (t < length) {
    options.cancellation.throwIfCancelled();
    projection();
    std::int64_t label = 0;
    float score = 0;
    std::int64_t duration = decide(std::min(lastFrame, t), label, score);
    std::int64_t labelFrame = t;
    std::int64_t skip;
    if (label == blankId) {
      skip = duration <= 1 ? 1 : duration;
    } else if (duration == 0) {
      // A second symbol at the frame of the last emission moves on.
      skip = labelFrame == lastEmissionFrame && symbolsAtFrame > 0 ? 1 : 0;
    } else {
      skip = duration;
    }
    std::int64_t next = t + skip;

    while (label == blankId && next < length) {
      options.cancellation.throwIfCancelled();
      labelFrame = next;
      duration = decide(next, label, score);
      skip = label == blankId ? (duration <= 1 ? 1 : duration) : duration;
      next += skip;
    }
    if (next >= length || label == blankId) {
      t = next;
      continue;
    }
    if (++tokensDecoded > tdt.maxTokensPerChunk) {
      t = next;
      break;
    }
    record(label, score, labelFrame, skip);
    feed(label);

    if (labelFrame == lastEmissionFrame) {
      if (++symbolsAtFrame >= tdt.maxSymbolsPerStep) {
        next = std::min(lastFrame, next + 1);
        symbolsAtFrame = 0;
        lastEmissionFrame = -1;
      }
    } else if (tdt.maxSymbolsPerStep > 1) {
      symbolsAtFrame = 1;
      lastEmissionFrame = labelFrame;
    } else {
      next = std::min(lastFrame, next + 1);
      symbolsAtFrame = 0;
      lastEmissionFrame = -1;
    }
    t = next;
  }

  if (options.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
    // Flush: a few more steps over the last frames, until enough blanks in a row.
    std::int64_t budget = tdt.maxSymbolsPerStep, blanks = 0, step = 0, u = t;
    const std::int64_t lastReadable = frames.count - 1;
    while (blanks < tdt.consecutiveBlankLimit) {
      options.cancellation.throwIfCancelled();
      projection();
      const std::int64_t frame = step % 3 == 0   ? std::min(lastReadable, u)
                                 : step % 3 == 1 ? std::min(lastReadable, lastFrame)
                                                 : std::min(lastReadable, std::max<std::int64_t>(0, length - 2));
      const auto decision = workspace.joint(modelInference, frames, frame, jointModel, needsTopK);
      const float score = clampedScore(decision.probability);
      const std::int64_t duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
      if (decision.label == blankId) {
        ++blanks;
      } else {
        record(decision.label, score, std::min(lastFrame, u), duration);
        feed(decision.label);
        blanks = 0;
      }
      u = std::min(length, u + std::max<std::int64_t>(1, duration));
      ++step;
      if (--budget == 0) break;
    }
  }

  decoderState.hiddenState = current.hiddenState;
  decoderState.cellState = current.cellState;
  decoderState.predictorOutput = current.predictorOutput;
  if (hypothesis.lastToken) decoderState.lastToken = hypothesis.lastToken;
  const auto& punctuation = options.punctuationTokenIds ? *options.punctuationTokenIds : defaultPunctuationTokenIds();
  if (decoderState.lastToken && punctuation.contains(static_cast<int>(*decoderState.lastToken))) {
    decoderState.predictorOutput.reset();
  }
  if (options.isLastChunk) {
    decoderState.timeJump.reset();
  } else {
    decoderState.timeJump = t - length;
  }
  return hypothesis;
}

}  // namespace quenvox
