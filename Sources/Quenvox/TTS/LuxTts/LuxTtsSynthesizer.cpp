/*
 * Turns prompt and text token identifiers plus a prompt recording into audio in one const pass. It
 * validates and levels the prompt, extracts its mel frames and budgets the total frame count. It
 * then encodes the tokens, spreads their embeddings over the frames and refines seeded noise with
 * the flow decoder. Finally it vocodes only the generated frames through the first bucket that
 * fits them. Models are fetched from the shared store on each call, and all working buffers are
 * local to the call.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLFeatureValue.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

namespace quenvox {

namespace C = LuxTtsConstants;
namespace F = LuxTtsFeatures;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;
using Inputs = std::map<std::string, platform::MLFeatureValue>;

namespace {

ArrayPtr makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  try {
    auto array = MLMultiArray::make(std::move(shape), type);
    // Storage is zeroed, so token slots past u hold id 0 and every grid row past the written data
    // stays 0.
    std::fill_n(static_cast<unsigned char*>(array->dataPointer()), array->storageByteCount(), 0);
    return array;
  } catch (const std::exception& error) {
    throw LuxTtsError::inferenceFailed("allocation", error.what());
  }
}

float* floats(const ArrayPtr& array) { return static_cast<float*>(array->dataPointer()); }

ArrayPtr predictOutput(const platform::MLModel& model, Inputs inputs, const std::string& stage, const char* output,
                       const char* missing) {
  std::shared_ptr<platform::MLFeatureProvider> outputs;
  try {
    // Model exceptions become inferenceFailed tagged with the stage; an absent provider, feature
    // or multi-array yields the given missing text instead.
    outputs = model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& error) {
    throw LuxTtsError::inferenceFailed(stage, error.what());
  }
  const auto feature = outputs ? outputs->featureValue(output) : std::nullopt;
  ArrayPtr array = feature ? feature->multiArrayValue() : nullptr;
  if (!array) throw LuxTtsError::inferenceFailed(stage, missing);
  return array;
}

std::string bracketed(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  // For example, {1, 300, 100} becomes "[1, 300, 100]".
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

// The first rowLength values of each of the first rowCount rows of the last two axes. Any
// layout that would read outside the array is refused.
void copyRows(const MLMultiArray& source, float* destination, std::int64_t rowCount, std::int64_t rowLength,
              const std::string& stage) {
  const auto& shape = source.shape();
  const auto& strides = source.strides();
  const std::size_t rank = shape.size();
  // Requires float32, at least two axes, contiguous rows and enough rows and columns. Axes before
  // the last two are not indexed, so only their first position is read.
  const bool fits = source.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                    shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
  if (!fits) {
    throw LuxTtsError::inferenceFailed(
        stage, "unexpected output layout: shape " + bracketed(shape) + " strides " + bracketed(strides) + " dtype " +
                   std::to_string(platform::rawValue(source.dataType())) + " for " + std::to_string(rowCount) +
                   "\u00D7" + std::to_string(rowLength) + " read");
  }
  const float* base = static_cast<const float*>(source.dataPointer()) + source.originOffset();
  for (std::int64_t i = 0; i < rowCount; ++i) {
    // Rows step by the second-to-last stride from the origin offset. With a row stride of 128, row
    // i starts 128·i floats in, and only rowLength of them are copied, so the destination is
    // packed tightly.
    std::copy_n(base + i * strides[rank - 2], rowLength, destination + i * rowLength);
  }
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store)
    : logger_("LuxTtsSynthesizer"), store_(std::move(store)) {}

int LuxTtsSynthesizer::vocoderBucket(std::int64_t generatedFrames) {
  // The first listed bucket that holds all the frames: with buckets 282 and 555, 300 frames pick
  // 555 and 600 frames throw.
  for (const int bucket : C::vocoderBuckets) {
    if (bucket >= generatedFrames) return bucket;
  }
  throw LuxTtsError::inputTooLong("generated frames " + std::to_string(generatedFrames) +
                                  " exceed the largest vocoder bucket (" + std::to_string(C::vocoderBuckets.back()) + ")");
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                    std::span<const std::int64_t> textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
  if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
  if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
  if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
  // Written as !(speed > 0) so that NaN is refused too.
  if (!(speed > 0.0f)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + decimalText(speed) + ")");

  // Only the first five seconds count; the level is only ever raised.
  std::vector<float> prompt(promptAudio24k.begin(),
                            promptAudio24k.begin() + std::min<std::ptrdiff_t>(std::ssize(promptAudio24k), C::maxPromptSamples));
  double sumSquares = 0.0;
  for (const float sample : prompt) sumSquares += static_cast<double>(sample) * sample;
  // The mean square is taken in double, over the kept samples only.
  const double meanSquare = sumSquares / static_cast<double>(prompt.size());
  // A non-finite level would scale every sample to NaN and slip past the silence check.
  if (!(meanSquare > 0.0) || !std::isfinite(meanSquare)) {
    // The message tells an all-zero prompt apart from one holding NaN or infinite samples.
    throw LuxTtsError::invalidPromptAudio(std::isfinite(meanSquare) ? "prompt audio is silent"
                                                                    : "prompt audio holds non-finite samples");
  }
  const float rms = static_cast<float>(std::sqrt(meanSquare));
  const bool raised = rms < C::targetRms;
  if (raised) {
    // An rms at half the target gives a gain of 2; raised and rms are kept so the output can later
    // be multiplied by 0.5 to undo it.
    const float gain = C::targetRms / rms;
    for (float& sample : prompt) sample *= gain;
  }

  // A fresh extractor is made per call, because an extractor's buffers serve one call at a time.
  const auto mel = LuxTtsMelExtractor().extract(prompt);
  const auto P = static_cast<std::int64_t>(mel.size());
  if (P == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

  std::vector<std::int64_t> joined(promptTokenIds.begin(), promptTokenIds.end());
  joined.insert(joined.end(), textTokenIds.begin(), textTokenIds.end());
  const auto u = static_cast<std::int64_t>(joined.size());
  // One slot is reserved for the pad row, which tokensIndex assigns to the leftover frames.
  if (u > C::maxTokens - 1) {
    throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(u) + " + pad slot > " +
                                    std::to_string(C::maxTokens));
  }
  for (const std::int64_t id : joined) {
    // The token array handed to the encoder is int32.
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
      throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " outside the 32-bit range");
    }
  }

  // The estimate is checked as a double first: a tiny speed would overflow the integer.
  const double estimate = LuxTtsSolver::estimatedFrames(P, std::ssize(promptTokenIds), std::ssize(textTokenIds), speed);
  // Written as !(estimate <= max) so that NaN and infinite estimates fail here too.
  if (!(estimate <= static_cast<double>(C::maxFrames))) {
    throw LuxTtsError::inputTooLong("features length " +
                                    (std::isfinite(estimate) && estimate < 1e15 ? std::to_string(P + static_cast<std::int64_t>(estimate))
                                                                                : std::string("beyond range")) +
                                    " > " + std::to_string(C::maxFrames) +
                                    " frames (shorter text or shorter prompt required)");
  }
  // With 200 prompt frames, 40 prompt tokens, 60 text tokens and speed 1, B = 200 + 300 = 500 and
  // w = 300.
  const std::int64_t B = LuxTtsSolver::featuresLength(P, std::ssize(promptTokenIds), std::ssize(textTokenIds), speed);
  const std::int64_t w = B - P;
  // Still needed, because only the estimate was checked above, and adding P can push the total
  // past the limit.
  if (B > C::maxFrames) {
    throw LuxTtsError::inputTooLong("features length " + std::to_string(B) + " > " + std::to_string(C::maxFrames) +
                                    " frames (shorter text or shorter prompt required)");
  }
  // The output keeps (w - 1) hops of audio, so w = 1 would yield no samples.
  if (w <= 1) {
    throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(w) + " generated frames \u2014 text too short");
  }
  const int K = vocoderBucket(w);

  // Text encoding: u tokens, then the pad slot's row.
  auto tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
  auto tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
  auto* tokenData = static_cast<std::int32_t*>(tokens->dataPointer());
  for (std::int64_t i = 0; i < u; ++i) tokenData[i] = static_cast<std::int32_t>(joined[static_cast<std::size_t>(i)]);
  // The mask is 0 for the u real tokens and 1 from the pad slot on.
  std::fill(floats(tokenMask) + u, floats(tokenMask) + C::maxTokens, 1.0f);
  // Fetched per call; it throws notInitialized once the store has been unloaded.
  const auto encoder = store_->textEncoder();
  const auto embedsArray = predictOutput(*encoder, {{F::tokens, platform::MLFeatureValue(tokens)}, {F::paddingMask, platform::MLFeatureValue(tokenMask)}},
                                         F::textEncoderStage, F::tokenEmbeds, "no token_embeds");
  std::vector<float> embeds(static_cast<std::size_t>((u + 1) * C::featDim));
  // u + 1 rows: the real tokens plus the pad slot's row, which the leftover frames from
  // tokensIndex take.
  copyRows(*embedsArray, embeds.data(), u + 1, C::featDim, F::textEncoderStage);
  const auto index = LuxTtsSolver::tokensIndex(u, B);

  const std::vector<std::int64_t> gridShape{1, C::maxFrames, C::featDim};
  auto textCondition = makeArray(gridShape, MLMultiArrayDataType::float32);
  auto speechCondition = makeArray(gridShape, MLMultiArrayDataType::float32);
  auto frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
  // Frame f carries the embedding of token index[f]; frames from B to maxFrames stay zero.
  for (std::int64_t f = 0; f < B; ++f) {
    std::copy_n(embeds.data() + static_cast<std::int64_t>(index[static_cast<std::size_t>(f)]) * C::featDim, C::featDim,
                floats(textCondition) + f * C::featDim);
  }
  for (std::int64_t f = 0; f < P; ++f) {
    const auto& frame = mel[static_cast<std::size_t>(f)];
    // Only the first P frames carry the scaled prompt mel; the rows still to be generated stay
    // zero in this conditioning.
    for (int b = 0; b < C::featDim; ++b) floats(speechCondition)[f * C::featDim + b] = frame[static_cast<std::size_t>(b)] * C::featScale;
  }
  std::fill(floats(frameMask) + B, floats(frameMask) + C::maxFrames, 1.0f);

  // Flow matching: four Euler steps from seeded noise on the shifted grid.
  const auto values = static_cast<std::size_t>(B * C::featDim);
  std::vector<float> x(values);
  // The seed alone fixes the starting noise for the B frames.
  StyleTTS2NoiseSource(seed).fill(x);
  auto xArray = makeArray(gridShape, MLMultiArrayDataType::float32);
  auto tArray = makeArray({1}, MLMultiArrayDataType::float32);
  auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
  floats(guidance)[0] = C::guidanceScale;
  const auto grid = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
  const auto decoder = store_->fmDecoder();
  std::vector<float> v(values);
  for (int k = 0; k < C::numSteps; ++k) {
    const auto tCur = static_cast<float>(grid[static_cast<std::size_t>(k)]);
    const auto tNext = static_cast<float>(grid[static_cast<std::size_t>(k) + 1]);
    floats(tArray)[0] = tCur;
    // Only the first B rows are overwritten; rows past B keep the zeros from makeArray.
    std::copy(x.begin(), x.end(), floats(xArray));
    const std::string stage = "FmDecoder step " + std::to_string(k);
    const auto velocity = predictOutput(*decoder,
                                        {{F::t, platform::MLFeatureValue(tArray)},
                                         {F::x, platform::MLFeatureValue(xArray)},
                                         {F::textCondition, platform::MLFeatureValue(textCondition)},
                                         {F::speechCondition, platform::MLFeatureValue(speechCondition)},
                                         {F::guidanceScale, platform::MLFeatureValue(guidance)},
                                         {F::paddingMask, platform::MLFeatureValue(frameMask)}},
                                        stage, F::velocity, "no v output");
    copyRows(*velocity, v.data(), B, C::featDim, stage);
    const bool last = k == C::numSteps - 1;
    for (std::size_t i = 0; i < values; ++i) {
      // The same update as LuxTtsSolver::anchorEulerUpdate, done here in float on the live buffer;
      // on the last step x becomes the x1 estimate.
      const float x1 = x[i] + (1.0f - tCur) * v[i];
      x[i] = last ? x1 : (1.0f - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
  }

  // Vocoding: only the frames after the prompt, band-major, the tail at the log-mel floor.
  auto melInput = makeArray({1, C::nMels, K}, MLMultiArrayDataType::float32);
  const float floorValue = std::log(C::logMelFloor);
  for (int b = 0; b < C::nMels; ++b) {
    float* row = floats(melInput) + static_cast<std::int64_t>(b) * K;
    for (std::int64_t j = 0; j < K; ++j) {
      // Takes generated frame P + j, band b, with featScale undone; with w = 300 and bucket 555,
      // columns 300 to 554 hold the floor value.
      row[j] = j < w ? x[static_cast<std::size_t>((P + j) * C::featDim + b)] / C::featScale : floorValue;
    }
  }
  const std::string vocoderStage = F::vocoderStagePrefix + std::to_string(K);
  const auto vocoder = store_->vocoder(K);
  const auto audio = predictOutput(*vocoder, {{F::mel, platform::MLFeatureValue(melInput)}}, vocoderStage, F::audio,
                                   "no audio output");
  // The sample count is the last axis, or the element count for a result with no shape.
  const std::int64_t L = audio->shape().empty() ? audio->count() : audio->shape().back();
  // With w = 300, at most 299 hops are kept, and the audio for the floor-padded columns is
  // dropped.
  const std::int64_t N = std::min<std::int64_t>(L, (w - 1) * C::hop48k);
  std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(N, 0)));
  // copyRows refuses a rank-1 output, so the vocoder's audio needs at least two axes.
  copyRows(*audio, samples.data(), 1, N, vocoderStage);
  // Clipping would pass NaN through as a sample; a broken model output is a failure instead.
  if (!std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); })) {
    throw LuxTtsError::inferenceFailed(vocoderStage, "non-finite audio output");
  }
  const float restore = rms / C::targetRms;
  for (float& sample : samples) {
    // Clamped before restoring; the restore factor is below 1 whenever it applies, so samples stay
    // within [-1, 1].
    sample = std::clamp(sample, -1.0f, 1.0f);
    if (raised) sample *= restore;
  }

  logger_.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(w) + " frames (bucket " +
               std::to_string(K) + "), " + std::to_string(N) + " samples @48kHz");
  return {std::move(samples), C::outputSampleRate, P, w, B};
}

}  // namespace quenvox
