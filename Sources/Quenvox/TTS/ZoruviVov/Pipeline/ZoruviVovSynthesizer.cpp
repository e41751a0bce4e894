/*
 * Turns one id sequence and a voice style into samples by calling the stages in chain order. Each
 * stage goes through predict, which looks up its model, runs it on a name-to-value map of inputs
 * and times it. The ids, an all-ones mask, the two style halves and the speed are packed once up
 * front and reused by the stages that take them, with the timbre packed in both float32 and
 * float16. Each stage reads only outputs of earlier stages from this call. The durations are the
 * one output the code inspects numerically, and the result gathers the samples, timings, durations
 * and frame total.
 */
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovSynthesizer.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovArrays.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovFeatures.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox::ZoruviVovSynthesizer {

namespace {

namespace F = ZoruviVovFeatures;
using platform::MLMultiArray;
using Array = ZoruviVovArrays::Array;
using Inputs = std::map<std::string, platform::MLFeatureValue>;
using Outputs = std::shared_ptr<platform::MLFeatureProvider>;

// Each style half must hold exactly this many values; the arrays below are shaped {1, 128} on that
// basis.
constexpr std::size_t styleLength = 128;

void checkStyle(std::span<const float> values, const char* name) {
  if (values.size() != styleLength) {
    throw ZoruviVovError::invalidVoicePack(std::string(name) + " must be length 128, got " +
                                           std::to_string(values.size()));
  }
}

// Uses insert_or_assign, so a name given twice keeps the last array.
void add(Inputs& inputs, std::string_view name, Array array) {
  inputs.insert_or_assign(std::string(name), platform::MLFeatureValue(std::move(array)));
}

// One stage: the model from the lookup, the prediction timed into the stage's slot.
Outputs predict(ZoruviVovStage stage, const ModelLookup& models, Inputs inputs, ZoruviVovStageTimings& timings) {
  // A lookup that returns null gets the same modelNotLoaded error the store throws, named by the
  // bundle.
  const auto model = models(stage);
  if (!model) throw ZoruviVovError::modelNotLoaded(std::string(bundleName(stage)));
  const platform::MLDictionaryFeatureProvider provider(std::move(inputs));
  const auto start = std::chrono::steady_clock::now();
  Outputs outputs;
  try {
    outputs = model->prediction(provider);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    throw ZoruviVovError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
  }
  // Only a successful prediction writes its slot, so a stage that throws leaves its timing at 0.
  timings[stage] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return outputs;
}

std::shared_ptr<MLMultiArray> outputArray(const Outputs& outputs, std::string_view name, ZoruviVovStage stage) {
  const auto value = outputs->featureValue(std::string(name));
  auto array = value ? value->multiArrayValue() : nullptr;
  // A missing feature and a feature that is not a multi-array both end here, reported with "nil"
  // as the shape found.
  if (!array) {
    throw ZoruviVovError::unexpectedOutputShape(std::string(rawValue(stage)),
                                                "MLMultiArray for '" + std::string(name) + "'", "nil");
  }
  return array;
}

// Both rebuilds keep the output's own shape and re-pack it in the precision their name gives.
Array rebuild16(const Outputs& outputs, std::string_view name, ZoruviVovStage stage) {
  const auto array = outputArray(outputs, name, stage);
  return ZoruviVovArrays::float16Array(array->shape(), *array);
}

Array rebuild32(const Outputs& outputs, std::string_view name, ZoruviVovStage stage) {
  const auto array = outputArray(outputs, name, stage);
  return ZoruviVovArrays::float32Array(array->shape(), *array);
}

}  // namespace

// All values are checked before any is converted, so a single NaN anywhere rejects the whole
// sequence.
std::vector<std::int32_t> predictedDurations(std::span<const float> values) {
  for (const float value : values) {
    if (!std::isfinite(value)) throw ZoruviVovError::nonFiniteModelOutput("postAlbert", std::string(F::duration));
  }
  std::vector<std::int32_t> durations;
  durations.reserve(values.size());
  for (const float value : values) {
    // Worked values: 2.5 becomes 3, 2.4 becomes 2, 0.4 and any negative become 1, and anything
    // above the cap becomes the cap.
    const float rounded = std::round(value);  // halves away from zero
    if (rounded > ZoruviVovConstants::maxAcousticFrames) {
      durations.push_back(ZoruviVovConstants::maxAcousticFrames);
    } else if (rounded <= 1) {
      durations.push_back(1);
    } else {
      durations.push_back(static_cast<std::int32_t>(rounded));
    }
  }
  return durations;
}

ZoruviVovSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed, const ZoruviVovModelStore& store,
                                    const platform::CancellationToken& token) {
  // The lookup borrows the store by reference and is only called inside this synthesize call.
  return synthesize(
      inputIds, styleS, styleTimbre, speed, [&store](ZoruviVovStage stage) { return store.model(stage); }, token);
}

ZoruviVovSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed, const ModelLookup& models,
                                    const platform::CancellationToken& token) {
  checkStyle(styleS, "style_s");
  checkStyle(styleTimbre, "style_timbre");
  token.throwIfCancelled();

  const auto tokens = static_cast<std::int64_t>(inputIds.size());
  // Every position is a real token, so the mask is all ones with no padding.
  const std::vector<std::int32_t> ones(inputIds.size(), 1);
  const Array ids = ZoruviVovArrays::int32Array({1, tokens}, inputIds);
  const Array mask = ZoruviVovArrays::int32Array({1, tokens}, ones);
  const Array style16 = ZoruviVovArrays::float16Array({1, 128}, styleS);
  const Array timbre32 = ZoruviVovArrays::float32Array({1, 128}, styleTimbre);
  const Array timbre16 = ZoruviVovArrays::float16Array({1, 128}, styleTimbre);
  // The speed becomes a one-element array viewed from the local parameter.
  const Array speed16 = ZoruviVovArrays::float16Array({1}, std::span<const float>(&speed, 1));

  ZoruviVovSynthesisResult result;
  auto& timings = result.timings;

  // albert
  Inputs inputs;
  add(inputs, F::inputIds, ids);
  add(inputs, F::attentionMask, mask);
  auto outputs = predict(ZoruviVovStage::albert, models, std::move(inputs), timings);
  const Array bertDur = rebuild16(outputs, F::bertDur, ZoruviVovStage::albert);
  token.throwIfCancelled();

  // postAlbert
  inputs = {};
  add(inputs, F::bertDur, bertDur);
  add(inputs, F::inputIds, ids);
  add(inputs, F::styleS, style16);
  add(inputs, F::speed, speed16);
  add(inputs, F::attentionMask, mask);
  outputs = predict(ZoruviVovStage::postAlbert, models, std::move(inputs), timings);
  const auto durationValues = ZoruviVovArrays::readFloats(*outputArray(outputs, F::duration, ZoruviVovStage::postAlbert));
  result.predictedDurations = predictedDurations(durationValues);
  // The per-token cap still lets the sum exceed the cap, for example with two tokens at the cap
  // each. The total is therefore summed in 64 bits and checked on its own before any later stage
  // runs.
  std::int64_t frames = 0;
  for (const auto value : result.predictedDurations) frames += value;
  if (frames > ZoruviVovConstants::maxAcousticFrames) {
    throw ZoruviVovError::acousticFramesExceedCap(frames, ZoruviVovConstants::maxAcousticFrames);
  }
  // Built from the rounded and clamped values, not from the raw duration output, so alignment sees
  // exactly the frames counted above.
  const Array predDur = ZoruviVovArrays::int32Array(
      {1, static_cast<std::int64_t>(result.predictedDurations.size())}, result.predictedDurations);
  const Array d = rebuild16(outputs, F::d, ZoruviVovStage::postAlbert);
  const Array tEn = rebuild16(outputs, F::tEn, ZoruviVovStage::postAlbert);
  token.throwIfCancelled();

  // alignment
  inputs = {};
  add(inputs, F::predDur, predDur);
  add(inputs, F::d, d);
  add(inputs, F::tEn, tEn);
  outputs = predict(ZoruviVovStage::alignment, models, std::move(inputs), timings);
  const Array en = rebuild16(outputs, F::en, ZoruviVovStage::alignment);
  const Array asr = rebuild16(outputs, F::asr, ZoruviVovStage::alignment);
  token.throwIfCancelled();

  // prosody
  inputs = {};
  add(inputs, F::en, en);
  add(inputs, F::styleS, style16);
  outputs = predict(ZoruviVovStage::prosody, models, std::move(inputs), timings);
  // f0 and n stay as the runtime's arrays because each is needed again in another precision: f0 as
  // float32 for noise and as float16 for the vocoder, and n as float16 for the vocoder.
  const auto f0 = outputArray(outputs, F::f0, ZoruviVovStage::prosody);
  const auto n = outputArray(outputs, F::n, ZoruviVovStage::prosody);
  token.throwIfCancelled();
  const Array f0For32 = ZoruviVovArrays::float32Array(f0->shape(), *f0);

  // noise
  inputs = {};
  add(inputs, F::f0Curve, f0For32);
  add(inputs, F::styleTimbre, timbre32);
  outputs = predict(ZoruviVovStage::noise, models, std::move(inputs), timings);
  token.throwIfCancelled();
  const Array f0For16 = ZoruviVovArrays::float16Array(f0->shape(), *f0);
  const Array n16 = ZoruviVovArrays::float16Array(n->shape(), *n);
  const Array source0 = rebuild16(outputs, F::xSource0, ZoruviVovStage::noise);
  const Array source1 = rebuild16(outputs, F::xSource1, ZoruviVovStage::noise);

  // vocoder
  inputs = {};
  add(inputs, F::asr, asr);
  add(inputs, F::f0Curve, f0For16);
  add(inputs, F::nPred, n16);
  add(inputs, F::xSource0, source0);
  add(inputs, F::xSource1, source1);
  add(inputs, F::styleTimbre, timbre16);
  outputs = predict(ZoruviVovStage::vocoder, models, std::move(inputs), timings);
  token.throwIfCancelled();
  // xPre goes to the tail in float32; it is the only stage output rebuilt at that precision.
  const Array xPre = rebuild32(outputs, F::xPre, ZoruviVovStage::vocoder);

  // tail
  inputs = {};
  add(inputs, F::xPre, xPre);
  outputs = predict(ZoruviVovStage::tail, models, std::move(inputs), timings);
  // There is no cancellation check after tail: once the last stage has run, its samples are
  // returned.
  result.samples = ZoruviVovArrays::readFloats(*outputArray(outputs, F::audio, ZoruviVovStage::tail));

  result.sampleRate = ZoruviVovConstants::sampleRate;
  result.encoderTokens = tokens;
  result.acousticFrames = frames;
  result.inputIds.assign(inputIds.begin(), inputIds.end());
  return result;
}

}  // namespace quenvox::ZoruviVovSynthesizer
