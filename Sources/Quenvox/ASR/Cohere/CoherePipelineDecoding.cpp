// Greedy decoding with external per-layer key and value caches.

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelOutputReader.hpp"

namespace quenvox {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Names = CohereAsrConfig::Names;

namespace {

// Written into both masks; unlike bannedScore it fits in float16, whose largest magnitude is
// 65504.
constexpr float maskedScore = -10000.0f;
// Overwrites banned token scores, which are float32, where this value stays finite.
constexpr float bannedScore = -1e9f;
// Number of prompt tokens forced at the start; promptSequence must yield at least this many, since
// prompt[step + 1] is read up to index promptLength - 1.
constexpr std::int64_t promptLength = 10;

// Writes -10000 at [0, 0, 0, position] for positions [from, to) of a [1, 1, 1, n] mask.
void writeMasked(MLMultiArray& mask, std::int64_t from, std::int64_t to) {
  if (from >= to) return;
  // Steps by the last axis's stride from originOffset, so the array's real layout is followed; the
  // other axes have size 1 and need no stride.
  const std::int64_t stride = mask.strides()[3];
  switch (mask.dataType()) {
    case MLMultiArrayDataType::float16: {
      const std::uint16_t half = platform::Float16::fromFloat(maskedScore);
      auto* data = static_cast<std::uint16_t*>(mask.dataPointer()) + mask.originOffset();
      for (std::int64_t p = from; p < to; ++p) data[p * stride] = half;
      break;
    }
    case MLMultiArrayDataType::float32: {
      auto* data = static_cast<float*>(mask.dataPointer()) + mask.originOffset();
      for (std::int64_t p = from; p < to; ++p) data[p * stride] = maskedScore;
      break;
    }
    default:
      for (std::int64_t p = from; p < to; ++p) mask.setValue(p, maskedScore);
      break;
  }
}

std::shared_ptr<MLMultiArray> tokenArray(std::int64_t value) {
  auto array = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  // Narrowed to int32, the type of the decoder's token and position inputs.
  static_cast<std::int32_t*>(array->dataPointer())[0] = static_cast<std::int32_t>(value);
  return array;
}

}  // namespace

// Counts decoder runs: the prompt plus the budget, capped at maxSeqLen so positions never pass the
// cache length, e.g. budget 50 gives 60, and budget -3 gives 7, all of them prompt runs.
std::int64_t CoherePipeline::decodeLimit(std::int64_t maxNewTokens) {
  // Compared before adding, so no budget overflows; below -10 the limit stays 0.
  if (maxNewTokens >= CohereAsrConfig::maxSeqLen - promptLength) return CohereAsrConfig::maxSeqLen;
  if (maxNewTokens <= -promptLength) return 0;
  return promptLength + maxNewTokens;
}

// Every cache and both masks take this type, so they match the precision the decoder declares.
platform::MLMultiArrayDataType CoherePipeline::cacheElementType(const platform::MLModel& decoder) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find(Names::firstKeyCache);
  if (found != inputs.end() && found->second.type == platform::MLFeatureType::multiArray &&
      found->second.multiArrayConstraint) {
    return found->second.multiArrayConstraint->dataType;
  }
  // Used when the input is absent, not a multi-array, or has no constraint.
  return MLMultiArrayDataType::float16;
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
  switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32:
      // In these types all-zero bytes read as 0, so one memset is enough when the storage is
      // contiguous.
      if (array.isContiguous()) {
        std::memset(array.dataPointer(), 0, array.storageByteCount());
        return;
      }
      break;
    case MLMultiArrayDataType::float64: break;
  }
  // Non-contiguous arrays and float64 fall back to one setValue per element.
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0);
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                      std::int64_t encoderValid,
                                                                      MLMultiArrayDataType dtype) {
  auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
  zeroFill(*mask);
  // Positions [0, valid) stay 0 and the rest are masked, with valid clamped into [0,
  // encoderSeqLen], e.g. 438 positions with 13 valid mask 13..437.
  writeMasked(*mask, std::max<std::int64_t>(0, std::min(encoderValid, encoderSeqLen)), encoderSeqLen);
  return mask;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(std::int64_t step, bool useStatic,
                                                                     MLMultiArrayDataType dtype) {
  // The growing variant has exactly step + 1 positions, all open, so nothing needs masking.
  if (!useStatic) {
    auto mask = MLMultiArray::make({1, 1, 1, step + 1}, dtype);
    zeroFill(*mask);
    return mask;
  }
  auto mask = MLMultiArray::make({1, 1, 1, CohereAsrConfig::maxSeqLen}, dtype);
  zeroFill(*mask);
  // Opens positions 0..step and masks the rest, e.g. step 3 masks 4 through maxSeqLen - 1.
  writeMasked(*mask, step + 1, CohereAsrConfig::maxSeqLen);
  return mask;
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& array) {
  // Shared ownership is not needed to read: a non-owning handle over the caller's array.
  const std::shared_ptr<const MLMultiArray> view(&array, [](const MLMultiArray*) {});
  return ModelOutputReader(view).all();
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                            float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  const auto count = static_cast<std::int64_t>(scores.size());
  // Each distinct id is penalised once, however often it repeats in history.
  const std::set<std::int64_t> distinct(history.begin(), history.end());
  for (const std::int64_t id : distinct) {
    if (id < 0 || id >= count) continue;
    float& score = scores[static_cast<std::size_t>(id)];
    // Positive scores shrink and negative ones grow in magnitude, so a penalty above 1 lowers
    // both, e.g. 1.2 turns 3.0 into 2.5 and -1.0 into -1.2.
    score = score >= 0 ? score / penalty : score * penalty;
  }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                        std::int64_t n) {
  const auto length = static_cast<std::int64_t>(history.size());
  // n below 1 turns the ban off, and so does a history shorter than the n - 1 tokens that form the
  // key.
  if (n < 1 || length < n - 1) return;
  std::set<std::int64_t> banned;
  if (n == 1) {
    // With n = 1 every token already seen is banned.
    banned.insert(history.begin(), history.end());
  } else {
    // The key is the last n - 1 tokens, and each earlier match bans the token that followed it,
    // e.g. n = 3 and history 5, 7, 9, 5, 7: key 5, 7 matches at 0, so 9 is banned.
    const auto key = history.end() - (n - 1);
    for (std::int64_t i = 0; i + n <= length; ++i) {
      if (std::equal(history.begin() + i, history.begin() + i + n - 1, key)) {
        banned.insert(history[static_cast<std::size_t>(i + n - 1)]);
      }
    }
  }
  const auto count = static_cast<std::int64_t>(scores.size());
  for (const std::int64_t id : banned) {
    if (id >= 0 && id < count) scores[static_cast<std::size_t>(id)] = bannedScore;
  }
}

std::vector<std::int64_t> CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden,
                                                              std::int64_t encoderValidFrames,
                                                              CohereAsrConfig::Language language,
                                                              std::int64_t maxNewTokens, float repetitionPenalty,
                                                              std::int64_t noRepeatNgram,
                                                              const platform::MLModel& decoder,
                                                              bool useStaticSelfMask) {
  constexpr std::int64_t layers = CohereAsrConfig::numDecoderLayers;
  const MLMultiArrayDataType cacheType = cacheElementType(decoder);
  const std::vector<std::int64_t> cacheShape{1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                             CohereAsrConfig::headDim};
  std::vector<std::shared_ptr<MLMultiArray>> keys;
  std::vector<std::shared_ptr<MLMultiArray>> values;
  // Every layer starts with zeroed key and value caches.
  for (std::int64_t i = 0; i < layers; ++i) {
    keys.push_back(MLMultiArray::make(cacheShape, cacheType));
    zeroFill(*keys.back());
    values.push_back(MLMultiArray::make(cacheShape, cacheType));
    zeroFill(*values.back());
  }
  // Built once, since the encoder states and the valid count are the same for every step.
  const auto crossMask = buildCrossAttentionMask(encoderHidden->shape()[1], encoderValidFrames, cacheType);

  const std::vector<std::int64_t> prompt = promptSequence(language);
  const std::int64_t limit = decodeLimit(maxNewTokens);
  std::vector<std::int64_t> generated;
  // A zero limit returns no tokens, and the decoder never runs.
  if (limit == 0) return generated;

  // When the scores are adjusted, history holds the tokens fed in earlier runs, prompt included;
  // the current input is appended only after scoring.
  std::vector<std::int64_t> history;
  std::int64_t current = prompt[0];
  // Each run feeds one token at position step, and the caches carry the earlier positions.
  for (std::int64_t step = 0;; ++step) {
    std::map<std::string, MLFeatureValue> features{
        {Names::inputId, MLFeatureValue(tokenArray(current))},
        {Names::positionId, MLFeatureValue(tokenArray(step))},
        {Names::encoderHiddenStates, MLFeatureValue(encoderHidden)},
        {Names::crossAttentionMask, MLFeatureValue(crossMask)},
        {Names::attentionMask, MLFeatureValue(buildSelfAttentionMask(step, useStaticSelfMask, cacheType))},
    };
    for (std::int64_t i = 0; i < layers; ++i) {
      features.emplace(Names::keyCachePrefix + std::to_string(i), MLFeatureValue(keys[static_cast<std::size_t>(i)]));
      features.emplace(Names::valueCachePrefix + std::to_string(i), MLFeatureValue(values[static_cast<std::size_t>(i)]));
    }
    const auto output = decoder.prediction(platform::MLDictionaryFeatureProvider(std::move(features)));
    const auto logits = output->featureValue(Names::logits);
    const auto logitsArray = logits ? logits->multiArrayValue() : nullptr;
    if (!logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
    std::vector<float> scores = copyLogitsFloat32(*logitsArray);
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    applyNoRepeatNgram(scores, history, noRepeatNgram);
    const auto best = static_cast<std::int64_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    history.push_back(current);

    std::int64_t next;
    // In the first promptLength - 1 runs the next input comes from the prompt and best is ignored;
    // from the run that feeds the last prompt token on, best is kept.
    if (step < promptLength - 1) {
      next = prompt[static_cast<std::size_t>(step + 1)];
    } else {
      // The end token stops decoding and is not added to the output.
      if (best == CohereAsrConfig::SpecialTokens::eosToken) return generated;
      generated.push_back(best);
      next = best;
    }
    // The outputs become the next run's inputs as they are, without a copy.
    for (std::int64_t i = 0; i < layers; ++i) {
      // Each output name is the input prefix, the layer index and "_out"; a missing one throws.
      for (auto* cache : {&keys, &values}) {
        const std::string name =
            std::string(cache == &keys ? Names::keyCachePrefix : Names::valueCachePrefix) + std::to_string(i) + "_out";
        const auto updated = output->featureValue(name);
        auto array = updated ? updated->multiArrayValue() : nullptr;
        if (!array) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
        (*cache)[static_cast<std::size_t>(i)] = std::move(array);
      }
    }
    // Stops after limit runs, so position_id stays below maxSeqLen, the cache length.
    if (step + 1 == limit) return generated;
    current = next;
  }
}

}  // namespace quenvox
