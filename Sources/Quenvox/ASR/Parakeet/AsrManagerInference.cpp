// The inference pipeline: one window through preprocessor, encoder and decoder under a
// length policy, and the retry of an empty decode under the recovery policies.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV2.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

namespace table = ParakeetModelTable;
using platform::MLFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using Policy = InferenceLengthPolicy;

namespace {

constexpr std::int64_t samplesPerFrame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t trimmedTailSamples = 3200;       // 0.2 s
constexpr std::int64_t minimumRecoverySamples = 32000;  // 2 s, also the floor of a trimmed length
constexpr float minimumRecoveryRms = 0.003f;
constexpr float minimumCredibleConfidence = 0.7f;

// Whole encoder frames covering `samples` (ceil(n / 1280) per the header); 32000 samples give 25
// frames.
std::int64_t framesCovering(std::int64_t samples) { return ASRConstants::calculateEncoderFrames(samples); }

// Hands the preprocessor's input arrays back to the shared cache when a pass ends, however
// it ends.
class PreprocessorInputReturn {
 public:
  // Holds only a reference: the provider must outlive this guard, which runInference ensures by
  // declaring the guard after `input`.
  explicit PreprocessorInputReturn(const MLFeatureProvider& input) : input_(input) {}
  ~PreprocessorInputReturn() { AsrManager::returnPreprocessorInput(input_); }
  PreprocessorInputReturn(const PreprocessorInputReturn&) = delete;
  PreprocessorInputReturn& operator=(const PreprocessorInputReturn&) = delete;

 private:
  const MLFeatureProvider& input_;
};

// The decoder's settings for a version: its blank id and encoder width.
ASRConfig decoderConfig(const ASRConfig& config, AsrModelVersion version) {
  // The configuration is returned as it is when blank id and encoder width already match the
  // version; otherwise a copy is rebuilt with both overridden.
  if (config.tdtConfig.blankId == blankId(version) && config.encoderHiddenSize == encoderHiddenSize(version)) {
    return config;
  }
  ASRConfigFields fields = config;
  fields.tdtConfig.blankId = blankId(version);
  fields.encoderHiddenSize = encoderHiddenSize(version);
  return ASRConfig(std::move(fields));
}

// Element 0 of the encoder's length output as a frame count.
std::int64_t encoderLength(const MLMultiArray& array) {
  // An empty array yields NaN, so it fails the finite check and throws like a negative or
  // out-of-int32 value; a fractional value is truncated.
  const double value = array.count() > 0 ? array.value(0) : std::nan("");
  if (!std::isfinite(value) || value < 0 || value > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    throw ASRError::processingFailed("Invalid encoder output length");
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

const std::array<Policy, 5>& AsrManager::emptyDecodeRecoveryPolicies() {
  // Tried in this order, each at most once; the first credible trial ends the search.
  static constexpr std::array<Policy, 5> policies{Policy::encoderFull, Policy::preprocessorFull, Policy::trimmedTail,
                                                  Policy{Policy::encoderFull, Policy::trimmedTail},
                                                  Policy{Policy::preprocessorFull, Policy::trimmedTail}};
  return policies;
}

bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
  // The window length is the sample count itself, so no trailing zeros are assumed.
  return windowIsRecoverable(samples, static_cast<std::int64_t>(samples.size()), actualLength);
}

bool AsrManager::windowIsRecoverable(std::span<const float> samples, std::int64_t windowLength,
                                     std::int64_t actualLength) {
  // Only the first min(window, actual) samples are measured; under 32000 (2 s) no retry is
  // considered.
  const std::int64_t measured = std::min(windowLength, actualLength);
  if (measured < minimumRecoverySamples) return false;
  // The window's samples past the given ones are zeros: they add nothing to the sum.
  const std::int64_t given = std::min(measured, static_cast<std::int64_t>(samples.size()));
  double sum = 0;
  for (std::int64_t i = 0; i < given; ++i) {
    const float sample = samples[static_cast<std::size_t>(i)];
    sum += static_cast<double>(sample * sample);
  }
  // The mean divides by `measured`, zeros included. Example: 16000 given samples of amplitude
  // 0.006 over a measured 32000 give sqrt(16000 × 0.000036 / 32000) ≈ 0.0042, which passes 0.003.
  return std::sqrt(sum / static_cast<double>(measured)) >= static_cast<double>(minimumRecoveryRms);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
  // A single token never counts as credible, whatever its confidence.
  if (hypothesis.ySequence.size() <= 1 || hypothesis.tokenConfidences.empty()) return false;
  float sum = 0;
  for (const float confidence : hypothesis.tokenConfidences) sum += confidence;
  // The mean runs over the confidence list, not the token count. Example: confidences 0.9 and 0.6
  // average 0.75, which passes 0.7.
  return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= minimumCredibleConfidence;
}

std::int64_t AsrManager::frameAlignedLength(std::int64_t sampleCount, bool allowAlignment) {
  // Example: 1280 samples already align, so they stay 1280; 20000 become 20480; anything aligning
  // past 240000 is left at its own count.
  const std::int64_t aligned = framesCovering(sampleCount) * samplesPerFrame;
  return allowAlignment && aligned > sampleCount && aligned <= windowSamples ? aligned : sampleCount;
}

AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(std::span<const float> samples, bool allowAlignment) {
  const std::int64_t length = frameAlignedLength(static_cast<std::int64_t>(samples.size()), allowAlignment);
  // `length` is never below the sample count, so resize only appends zeros.
  FrameAlignedAudio aligned{std::vector<float>(samples.begin(), samples.end()), length};
  aligned.samples.resize(static_cast<std::size_t>(length), 0.0f);
  return aligned;
}

std::shared_ptr<const MLFeatureProvider> AsrManager::declaringFullMelLength(
    std::shared_ptr<const MLFeatureProvider> input) {
  const auto melValue = input->featureValue(table::mel);
  const auto lengthValue = input->featureValue(table::melLength);
  const auto mel = melValue ? melValue->multiArrayValue() : nullptr;
  const auto length = lengthValue ? lengthValue->multiArrayValue() : nullptr;
  // The input is passed through when either feature is missing, the mel is not rank 3 or the
  // length array is empty.
  if (!mel || !length || mel->shape().size() != 3 || length->count() < 1) return input;

  auto fullLength = MLMultiArray::make(length->shape(), length->dataType());
  // Axis 2 of the mel is its frame axis here; only element 0 of the new length array is set.
  fullLength->setValue(0, static_cast<double>(mel->shape()[2]));
  std::map<std::string, MLFeatureValue> features;
  // Every feature is copied into a new provider, so the caller's provider is left unmodified.
  for (const auto& name : input->featureNames()) {
    if (auto value = input->featureValue(name)) features.emplace(name, std::move(*value));
  }
  features.insert_or_assign(table::melLength, MLFeatureValue(std::move(fullLength)));
  return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(features));
}

std::shared_ptr<const MLFeatureProvider> AsrManager::prepareEncoderInput(
    const platform::MLModel& encoder, std::shared_ptr<const MLFeatureProvider> preprocessorOutput,
    const MLFeatureProvider& originalInput) const {
  const auto& declared = encoder.modelDescription().inputDescriptionsByName;
  // When the preprocessor already emits every input the encoder declares, its output is used
  // directly.
  if (std::all_of(declared.begin(), declared.end(),
                  [&](const auto& input) { return preprocessorOutput->featureValue(input.first).has_value(); })) {
    return preprocessorOutput;
  }
  std::map<std::string, MLFeatureValue> features;
  for (const auto& [name, description] : declared) {
    auto value = preprocessorOutput->featureValue(name);
    // A declared input the preprocessor does not emit is taken from the preprocessor's own input
    // arrays.
    if (!value) value = originalInput.featureValue(name);
    if (!value) {
      const auto joined = [](const std::set<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); };
      throw ASRError::processingFailed("Missing required encoder input: " + name +
                                       ". Available inputs: " + joined(preprocessorOutput->featureNames()) +
                                       ", fallback inputs: " + joined(originalInput.featureNames()));
    }
    features.emplace(name, std::move(*value));
  }
  return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(features));
}

AsrManager::InferenceResult AsrManager::runInference(std::span<const float> samples, Policy policy,
                                                     TdtDecoderState& decoderState, const InferenceOptions& options) {
  // The models see the larger of the sample count and the requested window; the difference is zero
  // padding.
  const std::int64_t n = std::max(static_cast<std::int64_t>(samples.size()), options.windowLength);
  const std::int64_t actual = options.originalLength.value_or(n);
  if (actual < 0) throw ASRError::processingFailed("Invalid original length: " + std::to_string(actual));

  // Effective length: under trimmedTail the last 0.2 s of the actual audio are cut (never
  // below 2 s) down to whole encoder frames, and zeroed in the model input.
  const bool trimmed = policy.contains(Policy::trimmedTail);
  // Example: actual 100000 minus 3200 gives 96800, which rounds down to 75 frames = 96000; actual
  // 33000 minus 3200 is lifted to the 32000 floor, exactly 25 frames.
  const std::int64_t length =
      trimmed ? std::max(actual - trimmedTailSamples, minimumRecoverySamples) / samplesPerFrame * samplesPerFrame
              : actual;
  // preprocessorFull declares the whole window as valid, even when trimming cuts the audio.
  const auto input = prepareWindowInput(samples, n, policy.contains(Policy::preprocessorFull) ? n : length);
  // Declared after `input`, so at scope exit it runs first, while the arrays still exist, and on
  // every throw below.
  const PreprocessorInputReturn returnInput(*input);
  // Only the trimmed-off span up to the actual end is zeroed; samples past `actual` are already
  // padding.
  if (const std::int64_t end = std::min(actual, n); trimmed && length < end) {
    auto* row = static_cast<float*>(input->featureValue(table::audioSignal)->multiArrayValue()->dataPointer());
    std::fill(row + length, row + end, 0.0f);
  }

  // One snapshot of models, vocabulary and punctuation ids serves the whole pass; the shared
  // pointers keep them alive if models are replaced or released concurrently.
  const auto loaded = this->loaded();
  const AsrModels* models = loaded.models.get();
  if (!models || !models->preprocessor) throw ASRError::notInitialized();
  options.cancellation.throwIfCancelled();
  std::shared_ptr<const MLFeatureProvider> encoded = models->preprocessor->prediction(*input, predictionOptions_);
  // Without a separate encoder, the preprocessor's output must itself carry the encoder output and
  // length read below.
  if (models->encoder) {
    auto encoderInput = prepareEncoderInput(*models->encoder, std::move(encoded), *input);
    // Applied after the inputs are assembled, so the full mel length replaces whatever length the
    // preprocessor reported.
    if (policy.contains(Policy::encoderFull)) encoderInput = declaringFullMelLength(std::move(encoderInput));
    options.cancellation.throwIfCancelled();
    encoded = models->encoder->prediction(*encoderInput, predictionOptions_);
  }

  const auto encoderValue = encoded->featureValue(table::encoderOutput);
  const auto encoderOutput = encoderValue ? encoderValue->multiArrayValue() : nullptr;
  if (!encoderOutput) throw ASRError::processingFailed("Invalid encoder output");
  const auto lengthValue = encoded->featureValue(table::encoderLength);
  const auto lengthArray = lengthValue ? lengthValue->multiArrayValue() : nullptr;
  if (!lengthArray) throw ASRError::processingFailed("Invalid encoder output length");
  const std::int64_t encoderSequenceLength = encoderLength(*lengthArray);

  // Example: with no override, actual 240000 covers ceil(187.5) = 188 frames; under trimming,
  // 96000 samples give 75.
  const std::int64_t actualFrames =
      trimmed ? framesCovering(length) : options.actualAudioFrames.value_or(framesCovering(actual));

  // Checked only after the front-end models have run, so a set missing its decoder or joint still
  // pays for those predictions.
  if (!models->decoder || !models->joint) throw ASRError::notInitialized();
  const AsrModelVersion version = models->version;
  ASRConfig config = decoderConfig(config_, version);
  TdtDecodeOptions decode{.contextFrameAdjustment = options.contextFrameAdjustment,
                          .isLastChunk = options.isLastChunk,
                          .globalFrameOffset = options.globalFrameOffset,
                          .punctuationTokenIds = loaded.punctuationTokenIds.get(),
                          .emitTokensAfterGlobalFrame = options.emitTokensAfterGlobalFrame,
                          .initialTimeIndexOverride = options.initialTimeIndexOverride,
                          .cancellation = options.cancellation};
  // Only the v3 family gets the language and vocabulary for script filtering; tdtJa keeps its
  // configuration, and other versions take the configuration as TdtDecoderV2 builds it.
  if (isV3Family(version)) {
    decode.language = options.language;
    decode.vocabulary = loaded.vocabulary.get();
  } else if (version == AsrModelVersion::tdtJa) {
    if (options.language) {
      logger_.debug(
          "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
          "Japanese output is always kept.");
    }
  } else {
    if (options.language) {
      logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                    name(version) + ".");
    }
    config = TdtDecoderV2(config).config;
  }
  // Every version is decoded by TdtDecoderV3; only its configuration differs.
  TdtDecoderV3 decoder(std::move(config));
  auto hypothesis = decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualFrames, *models->decoder,
                                              *models->joint, decoderState, decode);
  // The reported length is the encoder's own, not `actualFrames`.
  return {std::move(hypothesis), encoderSequenceLength};
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples,
                                                                      TdtDecoderState& decoderState,
                                                                      const InferenceOptions& options) {
  // Same window and actual length that runInference derives, so the loudness check measures the
  // audio the first pass decodes.
  const std::int64_t n = std::max(static_cast<std::int64_t>(samples.size()), options.windowLength);
  const std::int64_t actual = options.originalLength.value_or(n);

  // The snapshot is taken only where a retry could follow: the v3 family and audio long and
  // loud enough.
  std::optional<TdtDecoderState> snapshot;
  // The version is read separately from the snapshot runInference takes, so the decision to keep a
  // copy rests on the models found at this moment.
  if (const auto version = modelVersion(); version && isV3Family(*version) && windowIsRecoverable(samples, n, actual)) {
    snapshot = TdtDecoderState::deepCopy(decoderState);
  }

  // The first pass advances the caller's state directly.
  auto first = runInference(samples, Policy{}, decoderState, options);
  // A pass that suppressed tokens is not empty and is never retried.
  const bool empty = first.hypothesis.ySequence.empty() && first.hypothesis.suppressedTokens.empty();
  if (!empty || !snapshot) return first;

  for (const Policy policy : emptyDecodeRecoveryPolicies()) {
    // Each trial starts from its own copy of the state before the first pass, so rejected trials
    // leave nothing behind.
    TdtDecoderState trialState = TdtDecoderState::deepCopy(*snapshot);
    auto trial = runInference(samples, policy, trialState, options);
    if (!recoveryIsCredible(trial.hypothesis)) continue;
    // Seconds are the actual sample count over 16000, shown with options.recoveryLogDecimals
    // decimals.
    logger_.info(fmt::format("Empty decode of {:.{}f} s of speech recovered with the {} length policy (#909): {} tokens",
                             static_cast<double>(actual) / 16000.0, options.recoveryLogDecimals, policy.description(),
                             trial.hypothesis.ySequence.size()));
    // Only a credible trial's state replaces the caller's state.
    decoderState = trialState;
    return trial;
  }
  // When no trial is credible, the empty first result stands, and the caller's state stays as the
  // first pass left it.
  return first;
}

}  // namespace quenvox
